// Slow (about 80 s): a job that runs past the server's 60 s write time-out,
// which ends every event stream a minute after its request. The browser
// reconnects by itself and what was published in between never arrives
// live; the job screen must still show every stored line exactly once, in
// order, while the job runs and after it has ended. There is no setting that
// shortens the time-out, so the test waits for the real one.
import { after, before, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { launchBrowser } from '../lib/browser.mjs';
import { startServer, waitFor } from '../lib/server.mjs';
import { apiJson, apiPost, jobStatusBadge, signIn } from '../lib/ui.mjs';

const LINES = 72;
let server;
let browser;

before(async () => {
  server = await startServer({ name: 'stream-limit-server' });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

/** The texts of the output rows, stored and live, as shown. */
function shownLines(page) {
  return page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="output"] [data-kind="stored"], [data-testid="output"] [data-kind="live"]')].map(
      (row) => row.lastElementChild.textContent,
    ),
  );
}

it(`shows all ${LINES} lines of a job that outlives the 60 s stream limit exactly once (slow)`, { timeout: 180000 }, async () => {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}/login`);
  await signIn(page, server);
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();

  const tag = `paced-src-${LINES}`;
  const src = join(server.scratch, tag);
  await mkdir(src, { recursive: true });
  const pair = await apiPost(page, '/api/sync-pairs', { name: 'paced', source_path: `${src}/`, dest_path: `${join(server.scratch, 'paced-dst')}/` });
  const job = await apiPost(page, `/api/sync-pairs/${pair.id}/run`);

  let connections = 0;
  page.on('request', (r) => {
    if (r.url().includes(`/api/jobs/${job.id}/log/stream`)) connections++;
  });
  await page.goto(`${server.url}/jobs/${job.id}`);
  await page.getByRole('heading', { name: `#${job.id}` }).waitFor();
  await waitFor(() => connections === 1, { what: 'the job stream' });
  await server.signal(tag, 'start');

  const want = Array.from({ length: LINES }, (_, i) => `${tag} line ${i + 1}`);
  await waitFor(async () => (await shownLines(page)).length >= LINES, { timeoutMs: 120000, intervalMs: 500, what: `${LINES} lines on the page` });
  assert.ok(connections >= 2, `the stream reconnected (${connections} connections)`);
  // Still running: the reconnection's reload and the live lines together.
  await jobStatusBadge(page, job.id, 'Running').waitFor();
  assert.deepEqual(await shownLines(page), want);
  await page.getByTestId('line-count').filter({ hasText: `${LINES} lines` }).waitFor();

  await server.signal(tag, 'release');
  await jobStatusBadge(page, job.id, 'Success').waitFor();
  await waitFor(async () => (await page.locator('[data-testid="output"] [data-kind="live"]').count()) === 0, { what: 'the stored lines to replace the live ones' });
  assert.deepEqual(await shownLines(page), want);
  const stored = (await apiJson(page, `/api/jobs/${job.id}/log?limit=1000`)).map((l) => l.content);
  assert.deepEqual(stored, want);

  // The page's download holds the same lines as the server's log file.
  const downloading = page.waitForEvent('download');
  await page.getByRole('button', { name: 'Download log' }).click();
  const text = await readFile(await (await downloading).path(), 'utf8');
  assert.deepEqual(
    text.trimEnd().split('\n').map((l) => l.replace(/^\[[^\]]+\] \[stdout\] /, '')),
    (await readFile(join(server.dataDir, 'logs', `${job.id}.log`), 'utf8')).trimEnd().split('\n'),
  );
  await page.close();
});
