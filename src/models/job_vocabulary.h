// The words a job row holds: its statuses, trigger types and error codes.
// Every part that writes or compares them uses these names.
#pragma once

#include <string_view>

namespace tidewell::models {

// Job statuses. A job begins "queued", may pass "waking_up" and "running",
// and ends with one of the three final statuses, written once.
inline constexpr std::string_view kStatusQueued = "queued";
inline constexpr std::string_view kStatusWakingUp = "waking_up";
inline constexpr std::string_view kStatusRunning = "running";
inline constexpr std::string_view kStatusSuccess = "success";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusCancelled = "cancelled";

// Whether `status` is one a job has before its end.
constexpr bool IsUnfinishedStatus(std::string_view status) {
  return status == kStatusQueued || status == kStatusWakingUp || status == kStatusRunning;
}

// Whether `status` is one a job ends with.
constexpr bool IsFinalStatus(std::string_view status) {
  return status == kStatusSuccess || status == kStatusFailed || status == kStatusCancelled;
}

// Trigger types.
inline constexpr std::string_view kTriggerManual = "manual";
inline constexpr std::string_view kTriggerScheduled = "scheduled";

// Error codes stored with a failed or cancelled job.
inline constexpr std::string_view kCodeWoLSendFailed = "wol_send_failed";
inline constexpr std::string_view kCodeWoLTimeout = "wol_timeout";
inline constexpr std::string_view kCodeRsyncError = "rsync_error";
inline constexpr std::string_view kCodeExitCode = "exit_code";
inline constexpr std::string_view kCodeCancelledUser = "cancelled_user";
inline constexpr std::string_view kCodeCancelledShutdown = "cancelled_shutdown";
// The deletion guard refused a run that can delete (or its preview gave no
// figures); rsync never ran for real.
inline constexpr std::string_view kCodeDeletionRefused = "deletion_refused";

}  // namespace tidewell::models
