// The sign-in form's controller: its fields, the remembered e-mail list, the remembered
// password of the address typed, and the sign-in itself.
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { useAuthStore } from '@/lib/auth/authStore';
import { deleteRememberedPassword, getRememberedPassword, saveRememberedPassword } from '@/lib/bridge';
import { readSavedEmails, rememberEmail } from './savedEmails';
import { isEmail, validateLogin, type FieldErrors } from './validation';

// What was last typed into the sign-in form, kept for this page load only, so that a switch to
// registration or the reset and back finds it again.
export const loginFormCache = { email: '', password: '' };

type LoginErrors = FieldErrors<'email' | 'password'>;

// The password kept for one address (null: none), as last looked up.
interface Remembered {
  email: string;
  password: string | null;
}

export function useLoginForm(onSuccess: () => void) {
  const auth = useAuthStore();
  const [email, setEmailState] = useState(loginFormCache.email);
  const [password, setPasswordState] = useState(loginFormCache.password);
  const [errors, setErrors] = useState<LoginErrors>({});
  const [savedEmails, setSavedEmails] = useState<string[]>([]);
  const [remember, setRemember] = useState(false);
  // Whether the user typed a password since the address last changed: a remembered password
  // never overwrites one typed.
  const [typedPassword, setTypedPassword] = useState(false);
  const [showPassword, setShowPassword] = useState(false);
  const [remembered, setRemembered] = useState<Remembered | null>(null);
  const lookupFor = useRef('');

  useEffect(() => setSavedEmails(readSavedEmails()), []);

  // Looks up the remembered password of exactly the address typed. Only an address can have
  // one (a password is remembered after a sign-in, which needs a valid address).
  useEffect(() => {
    lookupFor.current = email;
    if (!isEmail(email)) {
      setRemembered({ email, password: null });
      return;
    }
    void getRememberedPassword(email).then((found) => {
      if (lookupFor.current === email) setRemembered({ email, password: found });
    });
  }, [email]);

  useEffect(() => {
    if (!email) {
      setRemember(false);
      setTypedPassword(false);
      return;
    }
    if (typedPassword || remembered?.email !== email) return;
    if (remembered.password === null) {
      setRemember(false);
    } else if (!password) {
      setPasswordState(remembered.password);
      loginFormCache.password = remembered.password;
      setRemember(true);
      setTypedPassword(false);
    }
  }, [email, password, typedPassword, remembered]);

  const { clearError } = auth;
  const setEmail = useCallback(
    (value: string) => {
      setEmailState(value);
      loginFormCache.email = value;
      setTypedPassword(false);
      // The password belonged to the old address; a remembered one for the new text fills in.
      setPasswordState('');
      loginFormCache.password = '';
      setRemember(false);
      setErrors((e) => ({ ...e, email: undefined }));
      clearError();
    },
    [clearError],
  );

  const setPassword = useCallback(
    (value: string) => {
      setPasswordState(value);
      loginFormCache.password = value;
      setTypedPassword(true);
      setErrors((e) => ({ ...e, password: undefined }));
      clearError();
    },
    [clearError],
  );

  const onEmailBlur = useCallback(() => {
    if (isEmail(email)) setSavedEmails((list) => rememberEmail(email, list));
  }, [email]);

  const submit = useCallback(
    async (event?: FormEvent) => {
      event?.preventDefault();
      const found = validateLogin({ email, password });
      setErrors(found);
      if (Object.keys(found).length > 0) return;
      try {
        await auth.login({ email, password });
      } catch (error) {
        console.error('Login failed:', error);
        return;
      }
      setSavedEmails((list) => rememberEmail(email, list));
      // The credential store may be slow to answer (a keyring asking to be unlocked); the
      // sign-in does not wait for it, and its failure has its console line already.
      const kept = remember ? saveRememberedPassword(email, password) : deleteRememberedPassword(email);
      kept.catch(() => {});
      onSuccess();
    },
    [auth, email, password, remember, onSuccess],
  );

  return {
    email,
    password,
    errors,
    savedEmails,
    remember,
    setRemember,
    showPassword,
    toggleShowPassword: () => setShowPassword((s) => !s),
    setEmail,
    setPassword,
    onEmailBlur,
    submit,
    isLoading: auth.isLoading,
    authError: auth.error?.message ?? '',
    clearError,
  };
}
