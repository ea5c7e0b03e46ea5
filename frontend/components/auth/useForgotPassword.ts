// The forgotten-password flow's controller: e-mail, code, new password, done.
import { useCallback, useState, type FormEvent } from 'react';
import { resetPasswordWithCode, sendForgotPasswordCode, verifyForgotPasswordCode } from '@/lib/auth/authClient';
import { ApiError } from '@/lib/auth/envelope';
import { emptyDigits } from './digitBoxes';
import { failureNotice, type Notice } from './fields';
import { validateNewPassword, validateResetCode, validateResetEmail, type FieldErrors } from './validation';

export const ForgotPasswordStep = {
  EMAIL: 'email',
  VERIFY_CODE: 'verify_code',
  RESET_PASSWORD: 'reset_password',
  SUCCESS: 'success',
} as const;
export type ForgotPasswordStep = (typeof ForgotPasswordStep)[keyof typeof ForgotPasswordStep];

// The business code with which the server says that the verification code has expired.
export const CODE_EXPIRED_BIZ_CODE = '2059';

type Field = 'email' | 'verificationCode' | 'newPassword' | 'confirmPassword';
// Which request runs, so that only its own button says so; every control waits meanwhile.
type Busy = 'send' | 'resend' | 'verify' | 'reset' | null;

export function useForgotPassword() {
  const [step, setStep] = useState<ForgotPasswordStep>(ForgotPasswordStep.EMAIL);
  const [email, setEmailState] = useState('');
  const [digits, setDigitsState] = useState<string[]>(emptyDigits);
  const [newPassword, setNewPasswordState] = useState('');
  const [confirmPassword, setConfirmPasswordState] = useState('');
  const [shown, setShown] = useState({ newPassword: false, confirmPassword: false });
  const [busy, setBusy] = useState<Busy>(null);
  const [generalError, setGeneralError] = useState<Notice | null>(null);
  const [errors, setErrors] = useState<FieldErrors<Field>>({});
  const code = digits.join('');

  const edited = (field: Field) => {
    setErrors((e) => ({ ...e, [field]: undefined }));
    setGeneralError(null);
  };

  // Runs one request of the flow: the general error is cleared first, every control waits, and
  // a failure shows its message (or the fallback) unless `onFailure` handles it.
  const run = useCallback(
    async (kind: Exclude<Busy, null>, request: () => Promise<unknown>, fallbackKey: string, onDone: () => void,
      onFailure?: (error: unknown) => boolean) => {
      setGeneralError(null);
      setBusy(kind);
      try {
        await request();
        onDone();
      } catch (error) {
        if (!onFailure?.(error)) setGeneralError(failureNotice(error, fallbackKey));
      } finally {
        setBusy(null);
      }
    },
    [],
  );

  const checked = (found: FieldErrors<Field>) => {
    setErrors(found);
    return Object.keys(found).length === 0;
  };

  const submitEmail = (event?: FormEvent) => {
    event?.preventDefault();
    if (!checked(validateResetEmail(email))) return;
    void run('send', () => sendForgotPasswordCode({ email }), 'auth.sendCodeFailed', () =>
      setStep(ForgotPasswordStep.VERIFY_CODE),
    );
  };

  const resendCode = () => {
    void run('resend', () => sendForgotPasswordCode({ email }), 'auth.sendCodeFailed', () => {});
  };

  const submitCode = (event?: FormEvent) => {
    event?.preventDefault();
    if (!checked(validateResetCode(code))) return;
    void run('verify', () => verifyForgotPasswordCode({ email, verificationCode: code }), 'auth.verificationCodeError', () =>
      setStep(ForgotPasswordStep.RESET_PASSWORD),
    );
  };

  const submitNewPassword = (event?: FormEvent) => {
    event?.preventDefault();
    if (!checked(validateNewPassword(newPassword, confirmPassword))) return;
    void run(
      'reset',
      () => resetPasswordWithCode({ email, verificationCode: code, newPassword, confirmPassword }),
      'auth.resetPasswordFailed',
      () => setStep(ForgotPasswordStep.SUCCESS),
      (error) => {
        if (!(error instanceof ApiError) || error.bizCode !== CODE_EXPIRED_BIZ_CODE) return false;
        // The code has expired: a new one is needed, for the same address.
        setStep(ForgotPasswordStep.EMAIL);
        setDigitsState(emptyDigits());
        setGeneralError({ key: 'auth.codeExpired' });
        return true;
      },
    );
  };

  return {
    step,
    email,
    setEmail: (value: string) => {
      setEmailState(value);
      edited('email');
    },
    digits,
    setDigits: (value: string[]) => {
      setDigitsState(value);
      edited('verificationCode');
    },
    newPassword,
    setNewPassword: (value: string) => {
      setNewPasswordState(value);
      edited('newPassword');
    },
    confirmPassword,
    setConfirmPassword: (value: string) => {
      setConfirmPasswordState(value);
      edited('confirmPassword');
    },
    shown,
    toggleShown: (field: 'newPassword' | 'confirmPassword') => setShown((s) => ({ ...s, [field]: !s[field] })),
    busy,
    generalError,
    errors,
    submitEmail,
    resendCode,
    submitCode,
    submitNewPassword,
    backToEmail: () => {
      setGeneralError(null);
      setStep(ForgotPasswordStep.EMAIL);
    },
    backToCode: () => {
      setGeneralError(null);
      setStep(ForgotPasswordStep.VERIFY_CODE);
    },
  };
}
