// The writers of the forms, one in each file of its name.
#pragma once

#include <memory>

#include "batch.h"

namespace twr::cli {

std::unique_ptr<RecordWriter> MakeSingleReportWriter(const Options& options);  // INPUT OUTPUT
std::unique_ptr<RecordWriter> MakeReportFolderWriter(const Options& options);  // -d DIR
std::unique_ptr<RecordWriter> MakeJsonDocumentWriter(const Options& options);  // --json
std::unique_ptr<RecordWriter> MakeJsonLinesWriter(const Options& options);     // --jsonl
std::unique_ptr<RecordWriter> MakeCsvWriter(const Options& options);           // --csv
std::unique_ptr<RecordWriter> MakeHtmlWriter(const Options& options);          // --html FILE

}  // namespace twr::cli
