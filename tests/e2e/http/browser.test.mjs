// One real browser (Debian's Chromium through playwright-core) through what fetch cannot show: the
// real consent form and its buttons, and a real cookie store across the Hub round trip; then the
// admin console's forms clicked as an administrator would.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { chromium } from 'playwright-core';
import { ADMIN_LOGIN, REDIRECT_URI, authorizeQuery, startHubBacked } from './flow-harness.mjs';

const CHROMIUM = process.env.JX_CHROMIUM ?? '/usr/bin/chromium';
const available = fs.existsSync(CHROMIUM);

let env;
let browser;
before(async () => {
  if (!available) {
    return;
  }
  env = await startHubBacked();
  browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'] });
});
after(async () => {
  await browser?.close();
  if (env) {
    assert.equal(await env.close(), 0);
  }
});

async function adminPage() {
  const context = await browser.newContext();
  const page = await context.newPage();
  env.hub.signInAs(ADMIN_LOGIN);
  await page.goto(`${env.service.base}/login`);
  await page.click('a.primary');
  await page.waitForURL(`${env.service.base}/admin`);
  return { context, page };
}

test('authorize in Chromium: Hub sign-in, the consent button, the code and state at the client', { skip: !available && `no browser at ${CHROMIUM}` }, async () => {
  const { context: adminContext, page: admin } = await adminPage();
  await admin.fill('input[name="entry"]', 'alice');
  await admin.click('form[action="/admin/allowlist/add"] button');
  await admin.waitForURL(`${env.service.base}/admin`);
  await adminContext.close();

  const context = await browser.newContext();
  const page = await context.newPage();
  let arrived;
  await page.route(`${REDIRECT_URI}**`, async (route) => {
    arrived = new URL(route.request().url());
    await route.fulfill({ status: 200, contentType: 'text/plain', body: 'done' });
  });
  env.hub.signInAs('alice');
  await page.goto(`${env.service.base}/authorize?${authorizeQuery({ state: 'browser state' })}`);
  assert.equal(await page.title(), 'Authorize - vexil-mcp');
  await page.click('button[value=granted]');
  await page.waitForURL(`${REDIRECT_URI}**`);
  assert.equal(arrived.searchParams.get('state'), 'browser state');
  assert.match(arrived.searchParams.get('code'), /^[A-Za-z0-9_-]{43}$/);
  const cookies = await context.cookies(env.service.base);
  const session = cookies.find((c) => c.name === 'jx_mcp_session');
  assert.ok(session?.httpOnly && session.secure && session.sameSite === 'Lax');
  await context.close();
});

test('the admin console in Chromium: add and remove an allowlist entry, disable a user', { skip: !available && `no browser at ${CHROMIUM}` }, async () => {
  const { context, page } = await adminPage();
  await page.fill('input[name="entry"]', 'zed@example.com');
  await page.click('form[action="/admin/allowlist/add"] button');
  await page.waitForURL(`${env.service.base}/admin`);
  assert.ok((await page.content()).includes('zed@example.com'));

  await page.click('form[action="/admin/allowlist/remove"]:has(input[value="zed@example.com"]) button');
  await page.waitForURL(`${env.service.base}/admin`);
  assert.ok(!(await page.content()).includes('zed@example.com'));

  // alice signed in during the first test; disable her from her row.
  const row = page.locator('tr', { hasText: 'alice@example.com' });
  await row.locator('form[action="/admin/users/disable"] button').click();
  await page.waitForURL(`${env.service.base}/admin`);
  assert.ok((await page.locator('tr', { hasText: 'alice@example.com' }).innerText()).includes('disabled'));
  await context.close();
});
