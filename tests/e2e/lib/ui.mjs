// Small page helpers shared by the browser tests.
import { mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { outputDir } from './server.mjs';

export const screenshotDir = join(outputDir, 'screenshots');

export async function screenshot(page, name) {
  await mkdir(screenshotDir, { recursive: true });
  await page.screenshot({ path: join(screenshotDir, `${name}.png`), fullPage: true });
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

/** Answers of the API through the page's cookies. */
export async function apiJson(page, path) {
  const res = await page.request.get(new URL(path, page.url()).href);
  if (!res.ok()) throw new Error(`${path}: ${res.status()} ${await res.text()}`);
  return res.json();
}

export function dialog(page, name) {
  return page.getByRole('dialog', { name });
}
