// Points the process logger at a memory file for the life of the object and
// reads back the records written meanwhile.
#pragma once

#include <string>
#include <vector>

#include "common/json.h"

namespace tidewell::testing {

// The file is opened for appending. Reading first waits for the records
// logged so far to be written.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();  // points the logger back at standard error
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Every complete record so far, in order.
  std::vector<Json> Records() const;
  // The records whose "msg" is `msg`.
  std::vector<Json> WithMsg(const std::string& msg) const;

 private:
  int fd_;
};

}  // namespace tidewell::testing
