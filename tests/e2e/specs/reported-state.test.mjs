// What the screens report holds: the Dashboard's figures count every job and
// follow the all-jobs stream, machines show whether runs reached them, a pair
// created with its switch off stays disabled, and an ended session leads back
// to the sign-in page and then to where the user was.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { launchBrowser } from '../lib/browser.mjs';
import { accessibilityProblems } from '../lib/checks.mjs';
import { freePort, sql, startServer, waitFor } from '../lib/server.mjs';
import { apiJson, apiPost, dialog, signIn, signedInPage, toast } from '../lib/ui.mjs';

let server;
let browser;
let page;

const post = (path, data) => apiPost(page, path, data);
const goto = (path) => page.goto(`${server.url}${path}`);
const figure = async (name) => (await page.getByTestId(`figure-${name}`).textContent()).trim();

async function waitForJob(id, status) {
  return waitFor(async () => (await apiJson(page, `/api/jobs/${id}`)).status === status, { what: `job ${id} to be ${status}` });
}

async function localDir(name) {
  const dir = join(server.scratch, name);
  await mkdir(dir, { recursive: true });
  return `${dir}/`;
}

before(async () => {
  server = await startServer({ name: 'reported-state-server' });
  browser = await launchBrowser();
  page = await signedInPage(browser, server);
});

after(async () => {
  await browser?.close();
  await server?.stop();
});

describe('dashboard figures', () => {
  it('counts all 20 jobs of today and the 3 active ones, and moves with the all-jobs stream', async () => {
    // 17 finished and 3 active jobs today, 6 finished yesterday: more than
    // the five recent jobs the table shows.
    const today = (status) => `(1, 'scheduled', '${status}', datetime('now', '-1 minute'), datetime('now', '-1 minute'))`;
    const yesterday = `(1, 'scheduled', 'success', datetime('now', 'start of day', '-2 hours'), datetime('now', 'start of day', '-2 hours'))`;
    const rows = [...Array(17).fill(today('success')), today('running'), today('queued'), today('waking_up'), ...Array(6).fill(yesterday)];
    sql(
      server.dbPath,
      `INSERT INTO sync_pairs (name, source_path, dest_path) VALUES ('bulk', '/a/', '/b/');
       INSERT INTO jobs (sync_pair_id, trigger_type, status, started_at, created_at) VALUES ${rows.join(', ')};`,
    );
    await goto('/');
    await page.getByRole('heading', { name: 'Recent Jobs' }).waitFor();
    assert.equal(await figure('Jobs Today'), '20');
    assert.equal(await figure('Running'), '3');

    // A new run moves both figures without reloading the page, and its end
    // moves "Running" back.
    const tag = 'slow-src-dashboard';
    const pair = await post('/api/sync-pairs', { name: 'dashboard-run', source_path: await localDir(tag), dest_path: await localDir('dashboard-dst') });
    const job = await post(`/api/sync-pairs/${pair.id}/run`);
    await waitFor(async () => (await figure('Running')) === '4' && (await figure('Jobs Today')) === '21', { what: 'the figures to count the new run' });
    await page.getByRole('link', { name: `#${job.id}`, exact: true }).waitFor();
    await server.signal(tag, 'start');
    await waitFor(async () => (await apiJson(page, `/api/jobs/${job.id}`)).log_file !== null, { what: 'the run to start' });
    await server.signal(tag, 'release');
    await waitForJob(job.id, 'success');
    await waitFor(async () => (await figure('Running')) === '3', { what: '"Running" to drop after the run' });
    assert.equal(await figure('Jobs Today'), '21');
  });
});

describe('machine status', () => {
  it('is online after a run that reached the machine and offline after a wake-up time-out', async () => {
    const reachable = await post('/api/machines', { name: 'reachable', host: '127.0.0.1', port: 22 });
    const asleep = await post('/api/machines', {
      name: 'asleep',
      host: '127.0.0.1',
      port: await freePort(),
      mac_address: '02:00:00:00:00:09',
      wol_enabled: true,
      // The magic packet of the test goes to the loopback address only.
      broadcast_addr: '127.0.0.1',
      wake_timeout_seconds: 2,
      wake_check_interval_seconds: 1,
    });
    const toReachable = await post('/api/sync-pairs', { name: 'to-reachable', source_path: await localDir('reach-src'), dest_machine_id: reachable.id, dest_path: '/backup/' });
    const toAsleep = await post('/api/sync-pairs', { name: 'to-asleep', source_path: await localDir('asleep-src'), dest_machine_id: asleep.id, dest_path: '/backup/' });

    await goto('/');
    await page.getByRole('heading', { name: 'Recent Jobs' }).waitFor();
    const onlineBefore = Number(await figure('Online'));
    await waitForJob((await post(`/api/sync-pairs/${toReachable.id}/run`)).id, 'success');
    // The Dashboard follows the run's status events and reads the machines again.
    await waitFor(async () => Number(await figure('Online')) === onlineBefore + 1, { what: 'the Dashboard to count the machine online' });

    const failed = await post(`/api/sync-pairs/${toAsleep.id}/run`);
    await waitForJob(failed.id, 'failed');
    assert.equal((await apiJson(page, `/api/jobs/${failed.id}`)).error_code, 'wol_timeout');

    await goto('/machines');
    const row = (name) => page.getByRole('row').filter({ hasText: name });
    await row('reachable').getByText(/^online/).waitFor();
    await row('asleep').getByText(/^offline/).waitFor();
    const machines = await apiJson(page, '/api/machines');
    assert.match(machines.find((m) => m.id === reachable.id).status, /^online \(last seen \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ\)$/);
    assert.equal(machines.find((m) => m.id === asleep.id).status, 'offline');
  });
});

describe('sync pair switches', () => {
  it('creates a pair disabled, asks before running it and links the started job', async () => {
    await goto('/sync-pairs');
    await page.getByRole('button', { name: 'Add Sync Pair' }).click();
    const d = dialog(page, 'Add Sync Pair');
    await d.getByLabel('Name').fill('switched-off');
    await d.getByLabel('Source Path').fill(await localDir('off-src'));
    await d.getByLabel('Dest Path').fill(await localDir('off-dst'));
    await d.getByRole('switch', { name: 'Enable this sync pair' }).click();
    await d.getByRole('button', { name: 'Create' }).click();
    await page.locator('[data-kind="success"]').filter({ hasText: 'Sync pair created' }).waitFor();
    assert.equal(await page.locator('[data-kind]').count(), 1, 'one toast for the create and its update');
    const row = page.getByRole('row').filter({ hasText: 'switched-off' });
    await row.getByText('Disabled', { exact: true }).waitFor();
    const [pair] = (await apiJson(page, '/api/sync-pairs')).filter((p) => p.name === 'switched-off');
    assert.equal(pair.enabled, false);

    await row.getByRole('button', { name: 'Run now switched-off' }).click();
    const confirm = dialog(page, 'Run disabled pair');
    await confirm.getByText('This pair is disabled. Run it once anyway?').waitFor();
    await confirm.getByRole('button', { name: 'Cancel' }).click();
    await confirm.waitFor({ state: 'detached' });
    assert.equal((await apiJson(page, `/api/jobs?sync_pair_id=${pair.id}`)).length, 0, 'nothing runs without the confirmation');

    await row.getByRole('button', { name: 'Run now switched-off' }).click();
    await dialog(page, 'Run disabled pair').getByRole('button', { name: 'Run once' }).click();
    const link = page.locator('[data-kind="success"]').getByRole('link', { name: /^Job #\d+ started$/ });
    await link.waitFor();
    const id = Number((await link.textContent()).match(/#(\d+)/)[1]);
    await link.click();
    await page.getByRole('heading', { name: `#${id}` }).waitFor();
    assert.equal(new URL(page.url()).pathname, `/jobs/${id}`);
    await waitForJob(id, 'success');

    // A run that took less than a second reads "< 1s".
    sql(server.dbPath, `UPDATE jobs SET finished_at = started_at WHERE id = ${id};`);
    await page.reload();
    await page.getByTestId('info-value').filter({ hasText: '< 1s' }).waitFor();
  });
});

describe('ended sessions', () => {
  it('return to the sign-in page with a notice and, after signing in, to the screen', async () => {
    await goto('/jobs');
    await page.getByRole('heading', { name: 'Job History' }).waitFor();
    await page.getByLabel('Time range').selectOption({ label: 'All time' });
    await browser.context.clearCookies();
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.getByText('Your session has ended, sign in again').waitFor();
    assert.equal(new URL(page.url()).pathname, '/login');
    assert.equal(await page.locator('[data-kind="error"]').count(), 0, 'no error toast');
    assert.deepEqual(await accessibilityProblems(page), []);

    await signIn(page, server);
    await page.getByRole('heading', { name: 'Job History' }).waitFor();
    assert.equal(new URL(page.url()).pathname, '/jobs');
  });
});
