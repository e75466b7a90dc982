// Reading a job's stored lines: from a position to the end, page by page.
import { api } from '../../api/endpoints';
import type { JobLog } from '../../api/types';

/** The first page the screen asks for when it opens. */
export const FIRST_PAGE_LINES = 1000;
/** Later pages: the most the server gives in one answer. */
export const PAGE_LINES = 10000;

/**
 * The stored lines of the job from `offset` on, in storage order. A page
 * shorter than asked for is the last one.
 */
export async function fetchStoredFrom(jobId: number, offset: number, signal?: AbortSignal): Promise<JobLog[]> {
  const lines: JobLog[] = [];
  let limit = offset === 0 ? FIRST_PAGE_LINES : PAGE_LINES;
  for (;;) {
    const page = await api.jobs.log(jobId, offset + lines.length, limit, { signal });
    const got = Array.isArray(page) ? page : [];
    for (const line of got) lines.push(line);
    if (got.length < limit) return lines;
    limit = PAGE_LINES;
  }
}
