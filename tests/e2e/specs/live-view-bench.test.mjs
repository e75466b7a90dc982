// The job screen while a run floods it: a fake rsync prints its lines as fast
// as it can while the screen shows them live. Reports the longest task the
// page ran while lines arrived (the browser's long-task API; target <= 100 ms)
// and the page's JS heap after the run, after a garbage collection (target
// < 50 MB), for 100,000 lines and for a 1,000-line baseline run beside it.
// Speed depends on the machine, so the longest task is reported, not
// asserted; the heap does not, and is held to its target (measured: about a
// tenth of it). The figures are also written to output/live-view-bench.json.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { launchBrowser } from '../lib/browser.mjs';
import { outputDir, startServer, waitFor } from '../lib/server.mjs';
import { apiJson, apiPost, jobStatusBadge, signedInPage } from '../lib/ui.mjs';

const LINES = 100_000;
const BASELINE_LINES = 1_000;
const SHOWN_LIMIT = 5000;

let server;
let browser;
let page;

before(async () => {
  server = await startServer({ name: 'bench-server' });
  browser = await launchBrowser();
  page = await signedInPage(browser, server);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

const post = (path, data) => apiPost(page, path, data);

/** Runs a flood of `lines` lines with the job screen open; gives its figures. */
async function floodRun(lines) {
  const tag = `flood-src-${lines}`;
  const src = join(server.scratch, tag);
  await mkdir(src, { recursive: true });
  const pair = await post('/api/sync-pairs', { name: tag, source_path: `${src}/`, dest_path: `${join(server.scratch, `flood-dst-${lines}`)}/` });
  const job = await post(`/api/sync-pairs/${pair.id}/run`);

  const stream = page.waitForResponse((r) => r.url().includes(`/api/jobs/${job.id}/log/stream`));
  await page.goto(`${server.url}/jobs/${job.id}`);
  await page.getByRole('heading', { name: `#${job.id}` }).waitFor();
  await stream;
  await page.evaluate(() => {
    window.benchLongTasks = [];
    new PerformanceObserver((list) => window.benchLongTasks.push(...list.getEntries().map((e) => e.duration))).observe({ type: 'longtask' });
  });

  const started = Date.now();
  await server.signal(tag, 'start');
  await jobStatusBadge(page, job.id, 'Success').waitFor({ timeout: 120_000 });
  const seconds = (Date.now() - started) / 1000;
  // The last lines are drawn on the frame after the final status.
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));

  const output = page.getByTestId('output');
  const received = Number(await output.getAttribute('data-line-total'));
  // After the final status the page reads the stored lines and shows them
  // in place of the live ones; the figures below are of that page.
  await waitFor(async () => (await output.locator('[data-kind="live"]').count()) === 0 && (await output.locator('[data-kind="stored"]').count()) > 0, {
    timeoutMs: 120_000,
    what: 'the stored lines to replace the live ones',
  });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const drawn = await output.locator('[data-kind="live"], [data-kind="stored"]').count();
  const counted = Number((await page.getByTestId('line-count').textContent()).match(/\d+/)[0]);
  const earlier = (await output.locator('[data-kind="earlier"]').count()) > 0;
  const tasks = await page.evaluate(() => window.benchLongTasks);
  const cdp = await browser.context.newCDPSession(page);
  await cdp.send('HeapProfiler.collectGarbage');
  const { usedSize } = await cdp.send('Runtime.getHeapUsage');
  await cdp.detach();
  const stored = (await apiJson(page, `/api/jobs/${job.id}`)).log_line_count;
  return {
    lines,
    seconds,
    received,
    counted,
    stored,
    drawn,
    earlier,
    longTasks: tasks.length,
    longestTaskMs: Math.round(Math.max(0, ...tasks)),
    heapMB: Math.round((usedSize / 1024 / 1024) * 10) / 10,
  };
}

function report(label, r) {
  console.log(
    `${label}: ${r.lines} lines printed, ${r.received} received live, ${r.counted} lines counted once stored in ${r.seconds.toFixed(1)} s, ${r.drawn} drawn; ` +
      `longest task ${r.longTasks ? `${r.longestTaskMs} ms` : 'under 50 ms (no long task)'} (target <= 100 ms), ${r.longTasks} long tasks; heap after the run ${r.heapMB} MB (target < 50 MB)`,
  );
}

describe('live view benchmark', () => {
  it(`follows ${LINES} lines printed as fast as they come`, async () => {
    const baseline = await floodRun(BASELINE_LINES);
    const run = await floodRun(LINES);
    report(`baseline, ${BASELINE_LINES} lines`, baseline);
    report(`live view, ${LINES} lines`, run);
    // The long-task API reports only tasks of 50 ms and more.
    const taskRatio = baseline.longestTaskMs > 0 ? (run.longestTaskMs / baseline.longestTaskMs).toFixed(2) : 'n/a (no baseline task over 50 ms)';
    console.log(`ratio ${LINES}/${BASELINE_LINES} lines: heap ${(run.heapMB / baseline.heapMB).toFixed(2)}, longest task ${taskRatio}`);
    await writeFile(join(outputDir, 'live-view-bench.json'), `${JSON.stringify({ baseline, run }, null, 2)}\n`);

    // What the screen must do whatever the machine's speed.
    assert.ok(run.received > SHOWN_LIMIT, `${run.received} lines arrived live`);
    assert.ok(run.drawn <= SHOWN_LIMIT, `${run.drawn} lines drawn`);
    assert.ok(run.earlier, 'the lines no longer shown are counted');
    assert.ok(run.heapMB < 50, `heap after the run ${run.heapMB} MB`);
  });
});
