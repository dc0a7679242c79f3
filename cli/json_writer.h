// What the two JSON forms share: a record's object, dumped ahead of its turn
// in the form's own way; the forms differ only in how they join them.
#pragma once

#include <string>

#include "json_output.h"
#include "machine_output.h"

namespace twr::cli {

class JsonWriter : public MachineOutput {
public:
    using Dump = std::string (*)(const nlohmann::ordered_json&);
    JsonWriter(const Options& options, const char* name, const char* extension, Dump dump)
        : MachineOutput(options), name_(name), extension_(extension), dump_(dump) {}
    void Prepare(const BatchItem&, Outcome& o) override { o.text = dump_(audit::RecordJson(o.record)); }

protected:
    const char* Name() const override { return name_; }
    const char* Extension() const override { return extension_; }

private:
    const char* name_;
    const char* extension_;
    Dump dump_;
};

}  // namespace twr::cli
