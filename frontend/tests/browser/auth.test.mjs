// The sign-in page in Chromium against the fake desktop bridge (fake-bridge.js) and the fake
// account server (tests/fake-account-server.mjs): sign-in, remembered addresses and
// passwords, registration and the four-step password reset, with screenshots of each form.
import { after, before, beforeEach, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { newPage, routeAccountServer, shots, startHarness } from './harness.mjs';
import { createFakeAccountServer, FIXTURE_CODE, FIXTURE_USER } from '../fake-account-server.mjs';

let harness;
let server;
before(async () => {
  harness = await startHarness();
});
after(async () => {
  await harness?.close();
});
beforeEach(() => {
  server = createFakeAccountServer();
});

// The desktop's credential store as the remembered-password commands answer it; runs in the
// page after fake-bridge.js. `kept` is the store's content at page load.
function passwordStore(kept) {
  window.__passwords = { ...kept };
  Object.assign(window.__replies, {
    save_remembered_password: ({ email, password }) => {
      window.__passwords[email] = password;
      return null;
    },
    get_remembered_password: ({ email }) => window.__passwords[email] ?? null,
    delete_remembered_password: ({ email }) => {
      delete window.__passwords[email];
      return null;
    },
  });
}

async function openAuth({ kept = {}, savedEmails } = {}) {
  const initScripts = [{ path: join(import.meta.dirname, 'fake-bridge.js') }, [passwordStore, kept]];
  const { page, errors } = await newPage(harness.browser, {
    initScripts: initScripts.map((s) => (Array.isArray(s) ? { content: `(${s[0]})(${JSON.stringify(s[1])})` } : s)),
  });
  await routeAccountServer(page, server);
  if (savedEmails) {
    await page.addInitScript((list) => localStorage.setItem('trovia.savedEmails', JSON.stringify(list)), savedEmails);
  }
  await page.goto(`${harness.origin}/auth`);
  await page.waitForSelector('[data-auth-form=login]');
  return { page, errors };
}

const calls = (page, command) =>
  page.evaluate((c) => window.__calls.filter((call) => call.command === c).map((call) => call.args), command);
const fieldErrors = (page) =>
  page.locator('[data-field-error]').evaluateAll((els) => els.map((e) => [e.dataset.fieldError, e.textContent]));
const toastText = (page) => page.locator('[data-toast] span').textContent();

describe('sign-in page', () => {
  it('sign-in: validation, a refused password, then success with the password remembered', async () => {
    const { page, errors } = await openAuth();
    await page.screenshot({ path: join(shots, 'auth-login.png') });

    await page.click('button[type=submit]');
    assert.deepEqual(await fieldErrors(page), [
      ['email', 'Email address is required'],
      ['password', 'Password is required'],
    ]);
    await page.fill('#email', 'ann@example');
    await page.fill('#password', '12345');
    await page.click('button[type=submit]');
    assert.deepEqual(await fieldErrors(page), [
      ['email', 'Please enter a valid email address'],
      ['password', 'Password must be at least 6 characters'],
    ]);
    await page.screenshot({ path: join(shots, 'auth-login-invalid.png') });
    assert.equal(server.requestsTo('/api/user/login').length, 0);

    await page.fill('#email', FIXTURE_USER.email);
    await page.fill('#password', 'wrong-password');
    await page.click('button[type=submit]');
    const box = page.locator('[data-auth-error]');
    await box.waitFor();
    assert.equal(await box.textContent(), '邮箱或密码错误');
    assert.equal(new URL(page.url()).pathname, '/auth');
    await page.screenshot({ path: join(shots, 'auth-login-failed.png') });
    // A failed sign-in remembers no password.
    assert.deepEqual(await calls(page, 'save_remembered_password'), []);
    assert.deepEqual(await calls(page, 'store_token'), []);

    // Editing clears the server's error.
    await page.fill('#password', FIXTURE_USER.password);
    assert.equal(await box.count(), 0);
    await page.check('#remember-password');
    await page.click('button[type=submit]');
    await page.waitForURL('**/search');
    assert.deepEqual(await calls(page, 'save_remembered_password'), [
      { email: FIXTURE_USER.email, password: FIXTURE_USER.password },
    ]);
    assert.equal((await calls(page, 'store_token')).length, 1);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('trovia.savedEmails'))), [
      FIXTURE_USER.email,
    ]);
    // The password reaches the credential store only: not page storage, not the log.
    const storage = await page.evaluate(() => JSON.stringify({ ...localStorage }));
    assert.ok(!storage.includes(FIXTURE_USER.password), storage);
    const logged = JSON.stringify(await calls(page, 'log_from_frontend'));
    assert.ok(!logged.includes(FIXTURE_USER.password), logged);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('a remembered password fills in for its exact address; signing in unticked forgets it', async () => {
    const { page } = await openAuth({
      kept: { [FIXTURE_USER.email]: FIXTURE_USER.password },
      savedEmails: [FIXTURE_USER.email, 'bob@example.com'],
    });
    assert.deepEqual(
      await page.locator('datalist#saved-emails option').evaluateAll((o) => o.map((e) => e.value)),
      [FIXTURE_USER.email, 'bob@example.com'],
    );
    await page.fill('#email', FIXTURE_USER.email);
    await page.waitForFunction(() => document.querySelector('#password').value !== '');
    assert.equal(await page.inputValue('#password'), FIXTURE_USER.password);
    assert.equal(await page.isChecked('#remember-password'), true);
    await page.screenshot({ path: join(shots, 'auth-login-remembered.png') });

    // One character more is another address: nothing remembered for it.
    await page.fill('#email', `${FIXTURE_USER.email}x`);
    assert.equal(await page.inputValue('#password'), '');
    assert.equal(await page.isChecked('#remember-password'), false);

    // Leaving the field remembers a valid address even without a sign-in; an invalid one never.
    await page.fill('#email', 'carol@example.com');
    await page.locator('#email').blur();
    await page.fill('#email', 'dave@example');
    await page.locator('#email').blur();
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('trovia.savedEmails'))), [
      'carol@example.com',
      FIXTURE_USER.email,
      'bob@example.com',
    ]);

    await page.fill('#email', FIXTURE_USER.email);
    await page.waitForFunction(() => document.querySelector('#remember-password').checked);
    await page.uncheck('#remember-password');
    await page.click('button[type=submit]');
    await page.waitForURL('**/search');
    assert.deepEqual(await calls(page, 'delete_remembered_password'), [{ email: FIXTURE_USER.email }]);
    assert.deepEqual(await page.evaluate(() => window.__passwords), {});
    await page.context().close();
  });

  it('registration: the code with its countdown, validation, then back to sign-in', async () => {
    const { page, errors } = await openAuth();
    await page.click('text=Register now');
    await page.waitForSelector('[data-auth-form=register]');
    const send = page.locator('[data-send-code]');
    assert.equal(await send.isDisabled(), true);
    await page.screenshot({ path: join(shots, 'auth-register.png') });

    await page.click('button[type=submit]');
    assert.deepEqual(await fieldErrors(page), [
      ['email', 'Email address is required'],
      ['verificationCode', 'Verification code is required'],
      ['name', 'Name is required'],
      ['password', 'Password is required'],
      ['confirmPassword', 'Please confirm your password'],
    ]);

    await page.fill('#email', 'new@example.com');
    await send.click();
    await page.waitForSelector('[data-code-sent]');
    assert.match(await send.textContent(), /^(60|59)s$/);
    assert.equal(await send.isDisabled(), true);
    assert.deepEqual(server.requestsTo('/api/user/send-verification-code').map((r) => r.body), [
      { email: 'new@example.com' },
    ]);

    await page.fill('#verificationCode', FIXTURE_CODE);
    await page.fill('#name', 'Neo');
    await page.fill('#password', 'abcd1234');
    await page.fill('#confirmPassword', 'abcd1234');
    await page.click('button[type=submit]');
    assert.deepEqual(await fieldErrors(page), [
      ['password', 'Password length 8-20, please include at least one letter, one number, and one special symbol'],
    ]);
    await page.screenshot({ path: join(shots, 'auth-register-invalid.png') });
    assert.equal(server.requestsTo('/api/user/register').length, 0);

    await page.fill('#password', 'abcd1234!');
    await page.fill('#confirmPassword', 'abcd1234!');
    await page.click('button[type=submit]');
    await page.waitForSelector('[data-auth-form=login]');
    assert.equal(await page.getAttribute('[data-toast]', 'data-toast'), 'success');
    assert.equal(await toastText(page), 'Registration successful, please login');
    assert.deepEqual(server.requestsTo('/api/user/register').map((r) => r.body), [
      {
        name: 'Neo',
        email: 'new@example.com',
        password: 'abcd1234!',
        confirmPassword: 'abcd1234!',
        verificationCode: FIXTURE_CODE,
      },
    ]);
    assert.equal(server.users.get('new@example.com')?.name, 'Neo');
    // Registering does not sign in.
    assert.equal(new URL(page.url()).pathname, '/auth');
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  it('password reset: e-mail, pasted code, new password, done; an expired code starts over', async () => {
    const { page, errors } = await openAuth();
    await page.click('text=Forgot password?');
    const step = (name) => page.waitForSelector(`[data-auth-form=forgot-password][data-step=${name}]`);
    await step('email');
    await page.fill('#email', 'nobody@example.com');
    await page.click('button[type=submit]');
    assert.equal(await page.locator('[data-auth-error]').textContent(), '用户不存在');
    await page.screenshot({ path: join(shots, 'auth-reset-email.png') });

    await page.fill('#email', FIXTURE_USER.email);
    assert.equal(await page.locator('[data-auth-error]').count(), 0);
    await page.click('button[type=submit]');
    await step('verify_code');
    // The focus starts in the first box; a paste of digits among dashes and blanks fills all six.
    assert.equal(await page.evaluate(() => document.activeElement.id), 'verificationCode-0');
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.setData('text', '24-68 10');
      document.activeElement.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
    });
    const boxes = () => page.locator('[data-digit-boxes] input').evaluateAll((els) => els.map((e) => e.value).join(''));
    assert.equal(await boxes(), FIXTURE_CODE);
    await page.waitForFunction(() => document.activeElement.id === 'verificationCode-5');
    await page.screenshot({ path: join(shots, 'auth-reset-code.png') });

    // Backspace empties the last box; a click on a later box lands in the first empty one.
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    assert.equal(await boxes(), '2468');
    await page.click('#verificationCode-5');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'verificationCode-4');
    await page.keyboard.type('10');
    assert.equal(await boxes(), FIXTURE_CODE);

    await page.click('button[type=submit]');
    await step('reset_password');
    await page.fill('#newPassword', 'short');
    await page.click('button[type=submit]');
    assert.deepEqual(await fieldErrors(page), [
      ['newPassword', 'Password must be at least 8 characters'],
      ['confirmPassword', 'Please confirm your password'],
    ]);
    await page.fill('#newPassword', 'NewPass1!');
    await page.fill('#confirmPassword', 'NewPass1!');
    // The eye button shows the text and leaves the focus in the field.
    await page.focus('#newPassword');
    await page.click('[data-eye=newPassword]');
    assert.equal(await page.getAttribute('#newPassword', 'type'), 'text');
    assert.equal(await page.getAttribute('[data-eye=newPassword]', 'aria-pressed'), 'true');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'newPassword');
    await page.screenshot({ path: join(shots, 'auth-reset-password.png') });
    await page.click('button[type=submit]');
    await step('success');
    await page.screenshot({ path: join(shots, 'auth-reset-success.png') });
    assert.deepEqual(server.requestsTo('/api/user/forgot-password/reset').map((r) => r.body), [
      { email: FIXTURE_USER.email, verificationCode: FIXTURE_CODE, newPassword: 'NewPass1!' },
    ]);
    assert.equal(server.users.get(FIXTURE_USER.email).password, 'NewPass1!');

    // Again, with the code expiring before the new password is set.
    await page.click('text=Back to login');
    await page.waitForSelector('[data-auth-form=login]');
    await page.click('text=Forgot password?');
    await step('email');
    await page.fill('#email', FIXTURE_USER.email);
    await page.click('button[type=submit]');
    await step('verify_code');
    await page.keyboard.type(FIXTURE_CODE);
    assert.equal(await boxes(), FIXTURE_CODE);
    await page.click('button[type=submit]');
    await step('reset_password');
    server.expiredCodes.add(FIXTURE_CODE);
    await page.fill('#newPassword', 'Other123!');
    await page.fill('#confirmPassword', 'Other123!');
    await page.click('button[type=submit]');
    await step('email');
    assert.equal(
      await page.locator('[data-auth-error]').textContent(),
      'Verification code has expired, please request a new one',
    );
    assert.equal(await page.inputValue('#email'), FIXTURE_USER.email);
    await page.screenshot({ path: join(shots, 'auth-reset-expired.png') });
    server.expiredCodes.clear();
    await page.click('button[type=submit]');
    await step('verify_code');
    assert.equal(await boxes(), '');
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
