// The sign-in page's rules without the page: the validation table, the remembered e-mail list,
// the digit boxes and the send-code countdown.
import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  arrowLeft,
  arrowRight,
  backspaceInBox,
  emptyDigits,
  focusLimit,
  pasteIntoBoxes,
  typeIntoBox,
} from '@/components/auth/digitBoxes';
import { readSavedEmails, rememberEmail, SAVED_EMAILS_KEY } from '@/components/auth/savedEmails';
import { useCountdown } from '@/components/auth/useCountdown';
import {
  validateLogin,
  validateNewPassword,
  validateRegister,
  validateResetCode,
  validateResetEmail,
} from '@/components/auth/validation';

const goodRegistration = {
  name: 'Ann',
  email: 'ann@example.com',
  password: 'abcd1234!',
  confirmPassword: 'abcd1234!',
  verificationCode: '123456',
};

describe('validation', () => {
  it.each([
    [{ email: '', password: '' }, { email: 'auth.emailRequired', password: 'auth.passwordRequired' }],
    [{ email: 'ann@example', password: '12345' }, { email: 'auth.emailInvalid', password: 'auth.passwordTooShort' }],
    [{ email: 'a b@example.com', password: 'abcdef' }, { email: 'auth.emailInvalid' }],
    [{ email: 'ann@@example.com', password: 'abcdef' }, { email: 'auth.emailInvalid' }],
    // Sign-in takes any password of six characters: the strength rule is the registration's.
    [{ email: 'ann@example.com', password: 'abcdef' }, {}],
  ])('sign-in %j', (fields, errors) => {
    expect(validateLogin(fields)).toEqual(errors);
  });

  it.each([
    [{}, {}],
    [{ name: '' }, { name: 'auth.nameRequired' }],
    [{ name: 'A' }, { name: 'auth.nameTooShort' }],
    [{ email: '' }, { email: 'auth.emailRequired' }],
    [{ email: 'ann.example.com' }, { email: 'auth.emailInvalid' }],
    [{ password: '', confirmPassword: '' }, { password: 'auth.passwordRequired', confirmPassword: 'auth.confirmPasswordRequired' }],
    [{ password: 'ab1!', confirmPassword: 'ab1!' }, { password: 'auth.passwordMinLength' }],
    // Letters and digits alone are not strong; one listed special character makes them so.
    [{ password: 'abcd1234', confirmPassword: 'abcd1234' }, { password: 'auth.passwordComplexity' }],
    [{ password: 'abcd1234!', confirmPassword: 'abcd1234!' }, {}],
    [{ password: 'abcd 1234', confirmPassword: 'abcd 1234' }, { password: 'auth.passwordComplexity' }],
    [{ password: 'abcdefgh!!', confirmPassword: 'abcdefgh!!' }, { password: 'auth.passwordComplexity' }],
    [{ password: '12345678[', confirmPassword: '12345678[' }, { password: 'auth.passwordComplexity' }],
    [{ password: 'a1234567]', confirmPassword: 'a1234567]' }, {}],
    [{ password: 'a1234567~', confirmPassword: 'a1234567~' }, {}],
    [{ password: 'a1!' + 'x'.repeat(17), confirmPassword: 'a1!' + 'x'.repeat(17) }, {}],
    [{ password: 'a1!' + 'x'.repeat(18), confirmPassword: 'a1!' + 'x'.repeat(18) }, { password: 'auth.passwordComplexity' }],
    [{ confirmPassword: 'abcd1234?' }, { confirmPassword: 'auth.passwordMismatch' }],
    [{ verificationCode: '' }, { verificationCode: 'auth.verificationCodeRequired' }],
    [{ verificationCode: '12345' }, { verificationCode: 'auth.verificationCodeInvalid' }],
    [{ verificationCode: '1234567' }, { verificationCode: 'auth.verificationCodeInvalid' }],
    [{ verificationCode: '12345a' }, { verificationCode: 'auth.verificationCodeNumeric' }],
  ])('registration with %j', (change, errors) => {
    expect(validateRegister({ ...goodRegistration, ...change })).toEqual(errors);
  });

  it('the reset checks each step on its own', () => {
    expect(validateResetEmail('')).toEqual({ email: 'auth.emailRequired' });
    expect(validateResetEmail('x@y')).toEqual({ email: 'auth.emailInvalid' });
    expect(validateResetEmail('x@y.cn')).toEqual({});
    expect(validateResetCode('')).toEqual({ verificationCode: 'auth.verificationCodeRequired' });
    expect(validateResetCode('12345')).toEqual({ verificationCode: 'auth.verificationCodeInvalid' });
    expect(validateResetCode('12a456')).toEqual({ verificationCode: 'auth.verificationCodeInvalid' });
    expect(validateResetCode('123456')).toEqual({});
    expect(validateNewPassword('', '')).toEqual({
      newPassword: 'auth.passwordRequired',
      confirmPassword: 'auth.confirmPasswordRequired',
    });
    expect(validateNewPassword('abcd1234', 'abcd1234')).toEqual({ newPassword: 'auth.passwordComplexity' });
    expect(validateNewPassword('abcd1234!', 'abcd1234?')).toEqual({ confirmPassword: 'auth.passwordMismatch' });
    expect(validateNewPassword('abcd1234!', 'abcd1234!')).toEqual({});
  });
});

describe('remembered e-mail addresses', () => {
  beforeEach(() => localStorage.clear());
  const stored = () => JSON.parse(localStorage.getItem(SAVED_EMAILS_KEY) ?? 'null');

  it('keeps the ten newest, newest first; re-use moves an address to the front without a copy', () => {
    for (let i = 1; i <= 11; i++) rememberEmail(`u${i}@example.com`);
    const list = readSavedEmails();
    expect(list).toHaveLength(10);
    expect(list[0]).toBe('u11@example.com');
    expect(list).not.toContain('u1@example.com');
    expect(stored()).toEqual(list);

    rememberEmail('u5@example.com');
    expect(readSavedEmails()).toEqual([
      'u5@example.com',
      ...list.filter((e) => e !== 'u5@example.com'),
    ]);
    // The exact text is the address: another case is another entry.
    rememberEmail('U5@example.com');
    expect(readSavedEmails().slice(0, 2)).toEqual(['U5@example.com', 'u5@example.com']);
  });

  it('remembers only addresses', () => {
    rememberEmail('ann@example');
    rememberEmail('');
    expect(localStorage.getItem(SAVED_EMAILS_KEY)).toBeNull();
  });

  it.each([
    ['not json', '{oops', []],
    ['an object', '{"a":"x@y.cn"}', []],
    ['a text', '"x@y.cn"', []],
    ['mixed entries', '["x@y.cn", 5, null, "bad", "z@w.io"]', ['x@y.cn', 'z@w.io']],
    ['too many', JSON.stringify(Array.from({ length: 12 }, (_, i) => `a${i}@b.cn`)), Array.from({ length: 10 }, (_, i) => `a${i}@b.cn`)],
  ])('reads %s', (_name, raw, expected) => {
    localStorage.setItem(SAVED_EMAILS_KEY, raw);
    expect(readSavedEmails()).toEqual(expected);
  });

  it('a refused write leaves the list in memory and throws nothing', () => {
    const setItem = vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    expect(rememberEmail('ann@example.com', ['bob@example.com'])).toEqual(['ann@example.com', 'bob@example.com']);
    setItem.mockRestore();
  });
});

describe('digit boxes', () => {
  const boxes = (text: string) => text.split('').map((c) => (c === '_' ? '' : c));

  it('a paste of digits among dashes and blanks fills all six and focuses the last', () => {
    expect(pasteIntoBoxes(emptyDigits(), '12-34 56')).toEqual({ digits: boxes('123456'), focus: 5 });
    expect(pasteIntoBoxes(boxes('123___'), '789')).toEqual({ digits: boxes('123789'), focus: 5 });
    expect(pasteIntoBoxes(boxes('1_____'), 'code: 98')).toEqual({ digits: boxes('198___'), focus: 3 });
    expect(pasteIntoBoxes(emptyDigits(), '1234567890')).toEqual({ digits: boxes('123456'), focus: 5 });
    expect(pasteIntoBoxes(boxes('12____'), 'no digits')).toBeNull();
  });

  it.each([
    // boxes, box typed into, its old text, its new text -> boxes, focus
    ['______', 0, '', '7', '7_____', 1],
    ['______', 3, '', '7', '7_____', 1],
    ['12____', 0, '1', '17', '127___', 3],
    ['12____', 0, '1', '71', '127___', 3],
    ['12345_', 1, '2', '9', '123459', 5],
    ['123456', 2, '3', '37', '123456', 2],
    ['12____', 1, '2', '', '1_____', 1],
    ['12____', 2, '', 'x', '12____', 2],
  ])('typing into %s box %i (%j -> %j)', (before, index, previous, text, after, focus) => {
    expect(typeIntoBox(boxes(before), index, previous, text)).toEqual({ digits: boxes(after), focus });
  });

  it('backspace empties the box, or the one before it', () => {
    expect(backspaceInBox(boxes('123___'), 2)).toEqual({ digits: boxes('12____'), focus: 2 });
    expect(backspaceInBox(boxes('12____'), 2)).toEqual({ digits: boxes('1_____'), focus: 1 });
    expect(backspaceInBox(emptyDigits(), 0)).toEqual({ digits: emptyDigits(), focus: 0 });
  });

  it('arrows move one box but never past the first empty box', () => {
    expect(arrowLeft(0)).toBe(0);
    expect(arrowLeft(3)).toBe(2);
    expect(arrowRight(boxes('12____'), 0)).toBe(1);
    expect(arrowRight(boxes('12____'), 1)).toBe(2);
    expect(arrowRight(boxes('12____'), 2)).toBe(2);
    expect(arrowRight(boxes('123456'), 4)).toBe(5);
    expect(arrowRight(boxes('123456'), 5)).toBe(5);
    expect(focusLimit(boxes('123456'))).toBe(5);
    expect(focusLimit(boxes('1_3___'))).toBe(1);
  });
});

describe('send-code countdown', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('counts 60 down to 0 once a second, then stays idle', () => {
    const { result } = renderHook(() => useCountdown());
    expect(result.current.running).toBe(false);
    act(() => result.current.start(60));
    const seen = [result.current.remaining];
    for (let i = 0; i < 61; i++) {
      act(() => vi.advanceTimersByTime(1000));
      seen.push(result.current.remaining);
    }
    expect(seen.slice(0, 3)).toEqual([60, 59, 58]);
    expect(seen[59]).toBe(1);
    expect(seen[60]).toBe(0);
    expect(seen[61]).toBe(0);
    expect(result.current.running).toBe(false);
    // Less than a second changes nothing.
    act(() => result.current.start(60));
    act(() => vi.advanceTimersByTime(999));
    expect(result.current.remaining).toBe(60);
  });
});
