// Releasing a batch file as an operator needs it: every document's outcome remembered in the host's batch store,
// a batch released again releasing only what is not released yet, an interrupt or an outage stopping the batch
// cleanly, the failures summed up by cause, and every outcome written to a report file on request.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

#include "capture/json_io.h"
#include "capture/model.h"
#include "capture/outcome_store.h"
#include "capture/release_log.h"

namespace capture {

// The batch was not finished: an interrupt or an outage stopped it; releasing it again goes on.
constexpr int kExitNotFinished = 3;

struct ReleaseSettings {
  bool quiet = false;             // print only the documents that were not released
  bool again = false;             // release every document anew, those released before included
  bool retryInterrupted = false;  // release documents a host died with without looking for them in the library
  std::size_t stopAfter = 5;      // documents failed in a row for one cause before the batch stops; 0: never
  std::string reportPath;         // every document's outcome, JSON (".json") or CSV (otherwise); empty: none
  bool terminal = false;          // keep a progress line on the error stream
  std::string command;            // how the operator releases this batch again, for the advice
};

// Releases the batch that `reader` has read and checked against `documentClass`. The exit status: 0 when every
// document of the batch is released (now or before), kExitNotFinished when the release stopped before the end, 1
// when documents failed or could not be released, or the logs or the store could not be written.
int ReleaseBatchFile(const DocumentClass& documentClass, const BatchReader& reader, OutcomeStore& store,
                     const LogFile& errorLog, const LogFile& messageLog, const ReleaseSettings& settings,
                     std::ostream& out, std::ostream& err);

}  // namespace capture
