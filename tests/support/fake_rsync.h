// A stand-in for rsync: fake_rsync.sh installed as <scratch>/bin/rsync, first
// on PATH while the object lives. Each start records its arguments and runs
// the scenario the test set (bash, with the helpers fake_rsync.sh documents).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/env.h"
#include "support/scratch_dir.h"

namespace tidewell::testing {

class FakeRsync {
 public:
  FakeRsync();

  // The body of the scenario; empty: exit 0 at once.
  void SetScenario(std::string_view script) const;

  // The arguments of the last start.
  std::vector<std::string> Args() const;

  // A file for await_lines: tests append one line per entry received.
  std::string AckFile() const { return dir_ / "ack"; }
  void Ack() const;

  // Lets a scenario's `wait_for name` return.
  void Release(std::string_view name) const;

  // Another file of the fake's folder.
  std::string File(std::string_view name) const { return dir_ / name; }
  // The folder holding the rsync program.
  const std::string& bin() const { return bin_; }

 private:
  ScratchDir dir_{"tw-fake-rsync-"};
  std::string bin_;
  PathPrefix path_;
};

}  // namespace tidewell::testing
