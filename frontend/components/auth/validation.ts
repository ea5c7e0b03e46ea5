// The checks of the sign-in, registration and forgotten-password forms. Each validator gives,
// per field, the translation key of the first check that fails; a field that passes is left out,
// so an empty record means the form may be sent.

export const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
// 8 to 20 characters with an ASCII letter, a digit and one of the listed special characters.
export const STRONG_PASSWORD_PATTERN = /^(?=.*[a-zA-Z])(?=.*\d)(?=.*[!@#$%^&*()_+=,.?":{}|<>[\];'~-]).{8,20}$/;
export const SIX_DIGITS_PATTERN = /^\d{6}$/;

export type FieldErrors<F extends string> = Partial<Record<F, string>>;

export function isEmail(text: string): boolean {
  return EMAIL_PATTERN.test(text);
}

export function emailError(email: string): string | undefined {
  if (!email) return 'auth.emailRequired';
  if (!isEmail(email)) return 'auth.emailInvalid';
  return undefined;
}

function strongPasswordError(password: string): string | undefined {
  if (!password) return 'auth.passwordRequired';
  if (password.length < 8) return 'auth.passwordMinLength';
  if (!STRONG_PASSWORD_PATTERN.test(password)) return 'auth.passwordComplexity';
  return undefined;
}

function confirmationError(password: string, confirmation: string): string | undefined {
  if (!confirmation) return 'auth.confirmPasswordRequired';
  if (confirmation !== password) return 'auth.passwordMismatch';
  return undefined;
}

// Drops the fields that passed.
function present<F extends string>(errors: Record<F, string | undefined>): FieldErrors<F> {
  return Object.fromEntries(Object.entries(errors).filter(([, v]) => v !== undefined)) as FieldErrors<F>;
}

export interface LoginFields {
  email: string;
  password: string;
}

export function validateLogin({ email, password }: LoginFields): FieldErrors<keyof LoginFields> {
  let passwordError: string | undefined;
  if (!password) passwordError = 'auth.passwordRequired';
  else if (password.length < 6) passwordError = 'auth.passwordTooShort';
  return present({ email: emailError(email), password: passwordError });
}

export interface RegisterFields {
  name: string;
  email: string;
  password: string;
  confirmPassword: string;
  verificationCode: string;
}

export function validateRegister(form: RegisterFields): FieldErrors<keyof RegisterFields> {
  let nameError: string | undefined;
  if (!form.name) nameError = 'auth.nameRequired';
  else if (form.name.length < 2) nameError = 'auth.nameTooShort';
  let codeError: string | undefined;
  if (!form.verificationCode) codeError = 'auth.verificationCodeRequired';
  else if (form.verificationCode.length !== 6) codeError = 'auth.verificationCodeInvalid';
  else if (!SIX_DIGITS_PATTERN.test(form.verificationCode)) codeError = 'auth.verificationCodeNumeric';
  return present({
    name: nameError,
    email: emailError(form.email),
    password: strongPasswordError(form.password),
    confirmPassword: confirmationError(form.password, form.confirmPassword),
    verificationCode: codeError,
  });
}

// The forgotten-password flow checks only the fields of its current step.
export function validateResetCode(code: string): FieldErrors<'verificationCode'> {
  let codeError: string | undefined;
  if (!code) codeError = 'auth.verificationCodeRequired';
  else if (!SIX_DIGITS_PATTERN.test(code)) codeError = 'auth.verificationCodeInvalid';
  return present({ verificationCode: codeError });
}

export function validateNewPassword(
  newPassword: string,
  confirmPassword: string,
): FieldErrors<'newPassword' | 'confirmPassword'> {
  return present({
    newPassword: strongPasswordError(newPassword),
    confirmPassword: confirmationError(newPassword, confirmPassword),
  });
}

export function validateResetEmail(email: string): FieldErrors<'email'> {
  return present({ email: emailError(email) });
}
