// The registration form's controller: its five fields, the verification code with its
// 60-second countdown, and the registration.
import { useCallback, useState, type FormEvent } from 'react';
import { sendVerificationCode } from '@/lib/auth/authClient';
import { useAuthStore } from '@/lib/auth/authStore';
import { failureNotice, type Notice } from './fields';
import { useCountdown } from './useCountdown';
import { emailError, validateRegister, type FieldErrors, type RegisterFields } from './validation';

export const RESEND_CODE_SECONDS = 60;

type Field = keyof RegisterFields;

export function useRegisterForm(onSuccess: () => void) {
  const auth = useAuthStore();
  const [fields, setFields] = useState<RegisterFields>({
    name: '',
    email: '',
    password: '',
    confirmPassword: '',
    verificationCode: '',
  });
  const [errors, setErrors] = useState<FieldErrors<Field>>({});
  const [sending, setSending] = useState(false);
  const [codeSent, setCodeSent] = useState(false);
  const [codeError, setCodeError] = useState<Notice | null>(null);
  const [shown, setShown] = useState({ password: false, confirmPassword: false });
  const { remaining, running, start: startCountdown } = useCountdown();

  const { clearError } = auth;
  const setField = useCallback(
    (field: Field, value: string) => {
      setFields((f) => ({ ...f, [field]: value }));
      setErrors((e) => ({ ...e, [field]: undefined, ...(field === 'confirmPassword' ? { password: undefined } : {}) }));
      clearError();
    },
    [clearError],
  );

  const sendCode = useCallback(async () => {
    const invalid = emailError(fields.email);
    if (invalid) {
      setCodeError({ key: invalid });
      return;
    }
    setCodeError(null);
    setSending(true);
    try {
      await sendVerificationCode(fields.email);
      setCodeSent(true);
      startCountdown(RESEND_CODE_SECONDS);
    } catch (error) {
      setCodeError(failureNotice(error, 'auth.sendCodeFailed'));
    } finally {
      setSending(false);
    }
  }, [fields.email, startCountdown]);

  const submit = useCallback(
    async (event?: FormEvent) => {
      event?.preventDefault();
      const found = validateRegister(fields);
      setErrors(found);
      if (Object.keys(found).length > 0) return;
      try {
        await auth.register(fields);
      } catch (error) {
        console.error('Registration failed:', error);
        return;
      }
      onSuccess();
    },
    [auth, fields, onSuccess],
  );

  return {
    fields,
    errors,
    setField,
    sending,
    codeSent,
    codeError,
    countdown: remaining,
    sendDisabled: sending || running || auth.isLoading || !fields.email,
    sendCode,
    shown,
    toggleShown: (field: 'password' | 'confirmPassword') => setShown((s) => ({ ...s, [field]: !s[field] })),
    submit,
    isLoading: auth.isLoading,
    authError: auth.error?.message ?? '',
    clearError,
  };
}
