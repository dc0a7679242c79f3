import os
from typing import Any, Dict, Iterable, Iterator, Optional, Sequence, Union

import pandas

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
_Names = Union[str, Sequence[str]]

__version__: str
features: Dict[str, bool]

class WavError(Exception):
    message: str
    path: _Path
    status: str
    note: Optional[str]
    def __init__(self, message: str, *, path: _Path, status: str, note: Optional[str] = ...) -> None: ...

def analyse(
    path: _Path,
    *,
    quality: bool = ...,
    loudness: bool = ...,
    checks: _Names = ...,
    checksum: _Names = ...,
    silence_threshold_db: Optional[float] = ...,
    raise_errors: bool = ...,
) -> Dict[str, Any]: ...

class _Scan(Iterator[Any]):
    def __iter__(self) -> "_Scan": ...
    def __next__(self) -> Any: ...
    def close(self) -> None: ...
    def __enter__(self) -> "_Scan": ...
    def __exit__(self, *exc: object) -> None: ...

def scan(
    paths_or_folder: Union[_Path, Iterable[_Path]],
    *,
    jobs: Optional[int] = ...,
    quality: bool = ...,
    loudness: bool = ...,
    checks: _Names = ...,
    checksum: _Names = ...,
    silence_threshold_db: Optional[float] = ...,
    jsonl: bool = ...,
) -> _Scan: ...

def to_frame(records: Iterable[Dict[str, Any]], *, per: str = ...) -> pandas.DataFrame: ...

def report(path: _Path) -> str: ...
