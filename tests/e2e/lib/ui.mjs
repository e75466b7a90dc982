// Small page helpers shared by the browser tests.
import { copyFile, mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { outputDir, repoDir } from './server.mjs';

export const screenshotDir = join(outputDir, 'screenshots');
// The screenshots the READMEs show; rewritten only when asked for, so that a
// test run leaves the working tree as it was.
const docsDir = join(repoDir, 'web', 'docs', 'screenshots');

/** Saves the whole page; `docs` marks a screenshot that the READMEs show. */
export async function screenshot(page, name, { docs = false } = {}) {
  await mkdir(screenshotDir, { recursive: true });
  const path = join(screenshotDir, `${name}.png`);
  await page.screenshot({ path, fullPage: true });
  if (docs && process.env.TIDEWELL_E2E_UPDATE_DOCS === '1') {
    await mkdir(docsDir, { recursive: true });
    await copyFile(path, join(docsDir, `${name}.png`));
  }
}

/** Waits for a toast of the given kind ("success" or "error") with this text. */
export async function toast(page, kind, text) {
  const item = page.locator(`[data-kind="${kind}"]`).filter({ hasText: text }).first();
  await item.waitFor();
  await item.getByRole('button', { name: 'Close notification' }).click();
  await item.waitFor({ state: 'detached' });
}

export async function signIn(page, server, { password = server.password } = {}) {
  await page.getByLabel('Username').fill(server.user);
  await page.getByLabel('Password', { exact: true }).fill(password);
  await page.getByRole('button', { name: 'Sign In' }).click();
}

/** A new page of `browser`, signed in to `server` and showing the Dashboard. */
export async function signedInPage(browser, server) {
  const page = await browser.context.newPage();
  await page.goto(`${server.url}/login`);
  await signIn(page, server);
  await page.getByRole('heading', { name: 'Dashboard' }).waitFor();
  return page;
}

/** Answers of the API through the page's cookies. */
export async function apiJson(page, path) {
  const res = await page.request.get(new URL(path, page.url()).href);
  if (!res.ok()) throw new Error(`${path}: ${res.status()} ${await res.text()}`);
  return res.json();
}

/** A JSON POST through the page's cookies, from the page's own origin. */
export async function apiPost(page, path, data) {
  const url = new URL(path, page.url());
  const res = await page.request.post(url.href, { data, headers: { Origin: url.origin } });
  if (!res.ok()) throw new Error(`${path}: ${res.status()} ${await res.text()}`);
  return res.json();
}

export function dialog(page, name) {
  return page.getByRole('dialog', { name });
}

/** The status badge beside the job screen's heading, once it reads `label`. */
export function jobStatusBadge(page, jobId, label) {
  return page.getByRole('heading', { name: `#${jobId}` }).locator('xpath=..').getByText(label, { exact: true });
}
