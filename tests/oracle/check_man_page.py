"""The man page documents every option that `wavreport --help` lists, and no
option that it does not. usage: check_man_page.py MAN-PAGE [EMULATOR...] WAVREPORT"""

import re
import subprocess
import sys

man_path, command = sys.argv[1], sys.argv[2:]
help_text = subprocess.run(command + ["--help"], capture_output=True, text=True, check=True).stdout
man = open(man_path).read().split(".SH EXIT STATUS")[0]  # the synopsis, description and options
plain = re.sub(r"\\f[BIRP]", "", man).replace("\\-", "-")
option = re.compile(r"(?<![\w-])(--?[a-zA-Z][a-zA-Z-]*)")
in_help = set(option.findall(help_text))
in_man = set(option.findall(plain))
missing, extra = sorted(in_help - in_man), sorted(in_man - in_help)
for o in missing:
    print("FAILED: the man page lacks", o)
for o in extra:
    print("FAILED: the man page has", o, "which --help does not list")
if not in_help:
    print("FAILED: --help lists no option")
bad = len(missing) + len(extra) + (0 if in_help else 1)
print("%d passed, %d failed" % (len(in_help) if not bad else 0, bad))
sys.exit(1 if bad else 0)
