// How the client explains a job's error code to the user.

export interface ErrorExplanation {
  title: string;
  hint: string;
}

const EXPLANATIONS: Record<string, ErrorExplanation> = {
  wol_timeout: {
    title: "Machine didn't wake up",
    hint:
      'Waited for machine to respond and got no SSH reply. Make sure the server and the target machine are on the same L2 broadcast domain. For HP Microservers and similar hardware, increase the Wake timeout in the machine settings (180s or more).',
  },
  wol_send_failed: {
    title: 'Wake-on-LAN packet failed to send',
    hint:
      'The magic packet could not be sent. Check the server logs for details. The server must be on the same broadcast domain as the target machine NIC and must have NET_ADMIN or CAP_NET_RAW capability.',
  },
  rsync_error: { title: 'rsync failed', hint: 'See the full log for rsync error details' },
  exit_code: { title: 'rsync exited with errors', hint: 'Check stderr output for details' },
  cancelled_user: { title: 'Cancelled by user', hint: 'The job was manually cancelled from the UI' },
  cancelled_shutdown: {
    title: 'Cancelled — server shutdown',
    hint: 'The job was interrupted because the tidewell process stopped',
  },
  deletion_refused: {
    title: 'Sync refused: it would delete too much',
    hint:
      'Nothing was deleted. A preview of the run found that it would delete too much of the destination, or that the source looks missing (empty, or without its marker file); the message and the log show the figures and the entries it would delete. Check that the source is mounted. If the deletions are intended, for example after a reorganisation, run `tidewellctl pair allow-deletes PAIR` on the server to let the next run through once.',
  },
};

const UNKNOWN_HINT = 'See full error details below';

/**
 * Title and hint for a job's error code. Without a code the title names the
 * outcome ("Job failed" / "Job cancelled"); an unknown code is its own title.
 */
export function explainError(code: string | undefined, status: string): ErrorExplanation {
  if (code) {
    if (Object.hasOwn(EXPLANATIONS, code)) return EXPLANATIONS[code];
    return { title: code, hint: UNKNOWN_HINT };
  }
  return { title: status === 'cancelled' ? 'Job cancelled' : 'Job failed', hint: UNKNOWN_HINT };
}
