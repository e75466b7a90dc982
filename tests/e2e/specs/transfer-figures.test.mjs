// The figures of runs in the browser: the Dashboard's strip of recent runs
// and the job screen's Transfer card, on runs of the real rsync, with the
// layout and accessibility checks of every screen.
import { after, before, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { launchBrowser } from '../lib/browser.mjs';
import { accessibilityProblems, layoutProblems } from '../lib/checks.mjs';
import { sql, startServer, waitFor } from '../lib/server.mjs';
import { apiJson, apiPost, screenshot, signedInPage } from '../lib/ui.mjs';

let server;
let browser;
let page;
let pair;
const jobs = [];

before(async () => {
  server = await startServer({ name: 'transfer-figures-server' });
  browser = await launchBrowser();
  page = await signedInPage(browser, server);

  const src = join(server.scratch, 'figures-src');
  await mkdir(join(src, 'sub'), { recursive: true });
  await writeFile(join(src, 'a.bin'), Buffer.alloc(20000, 1));
  await writeFile(join(src, 'sub', 'b.txt'), 'hello\n');
  pair = await apiPost(page, '/api/sync-pairs', {
    name: 'figures',
    source_path: `${src}/`,
    dest_path: `${join(server.scratch, 'figures-dst')}/`,
    rsync_flags: '-a --stats',
  });
  // Three runs: the first copies, the next two find nothing to do.
  for (let i = 0; i < 3; i++) {
    const job = await apiPost(page, `/api/sync-pairs/${pair.id}/run`, {});
    const id = job.job_id ?? job.id;
    await waitFor(async () => (await apiJson(page, `/api/jobs/${id}`)).status === 'success', { what: `job ${id} to succeed` });
    jobs.push(id);
  }
  // A month of nightly runs of another pair, as the strip shows them.
  const nightly = await apiPost(page, '/api/sync-pairs', { name: 'nightly photos', source_path: '/srv/photos/', dest_path: '/backup/photos/' });
  const minutes = [12, 14, 13, 15, 14, 2, 16, 15, 17, 18, 16, 19, 21, 20, 1, 22, 24, 23, 26, 25];
  sql(
    server.dbPath,
    minutes
      .map((m, i) => {
        const status = m < 3 ? 'failed' : 'success';
        const day = `datetime('now', '-${minutes.length - i} days')`;
        return `INSERT INTO jobs (sync_pair_id, trigger_type, status, started_at, finished_at, created_at)
                VALUES (${nightly.id}, 'scheduled', '${status}', ${day}, datetime(${day}, '+${m} minutes'), ${day});`;
      })
      .join('\n'),
  );
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

it('shows a strip of the pair’s runs on the Dashboard whose cells lead to the jobs', async () => {
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.goto(`${server.url}/`);
  const strip = page.getByTestId(`run-strip-${pair.id}`);
  await strip.getByRole('link').first().waitFor();
  const cells = strip.getByRole('link');
  assert.equal(await cells.count(), 3);
  for (let i = 0; i < 3; i++) {
    assert.equal(await cells.nth(i).getAttribute('data-tone'), 'success');
    assert.equal(await cells.nth(i).getAttribute('href'), `/jobs/${jobs[i]}`);
  }
  const nightly = page.getByRole('list', { name: /nightly photos/ }).getByRole('link');
  assert.equal(await nightly.count(), 20);
  assert.equal(await nightly.nth(5).getAttribute('data-tone'), 'failed');
  await screenshot(page, 'dashboard-run-strip', { docs: true });
  for (const width of [360, 1280]) {
    await page.setViewportSize({ width, height: 900 });
    assert.deepEqual(await layoutProblems(page), [], `layout at ${width} px`);
  }
  assert.deepEqual(await accessibilityProblems(page), []);

  await page.setViewportSize({ width: 1280, height: 900 });
  await cells.first().click();
  await page.getByRole('heading', { name: `#${jobs[0]}` }).waitFor();
});

it('shows the Transfer card of the first run from its stored output', async () => {
  await page.goto(`${server.url}/jobs/${jobs[0]}`);
  const card = page.getByRole('region', { name: 'Transfer' });
  await card.waitFor();
  const figure = async (label) => (await page.getByTestId(`transfer-${label}`).textContent()).trim();
  // The source folder, its sub-folder and the two files; both files sent.
  assert.equal(await figure('Files'), '2 of 4');
  assert.match(await figure('Sent'), /^\d+\.\d KiB$/);
  assert.match(await figure('Speed-up'), /^\d+\.\d\d$/);
  assert.equal(await figure('Deleted'), '0');
  await screenshot(page, 'job-transfer-card');
  for (const width of [360, 1280]) {
    await page.setViewportSize({ width, height: 900 });
    assert.deepEqual(await layoutProblems(page), [], `layout at ${width} px`);
  }
  assert.deepEqual(await accessibilityProblems(page), []);

  // A run that found nothing to do sent nothing but the file list.
  await page.goto(`${server.url}/jobs/${jobs[2]}`);
  await page.getByRole('region', { name: 'Transfer' }).waitFor();
  assert.equal(await figure('Files'), '0 of 4');
});
