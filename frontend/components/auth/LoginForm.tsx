import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { AuthCard, Checkbox, ErrorBox, PasswordField, TextField } from './fields';
import { useLoginForm } from './useLoginForm';

export function LoginForm({
  onSuccess,
  onSwitchToRegister,
  onSwitchToForgotPassword,
}: {
  onSuccess: () => void;
  onSwitchToRegister: () => void;
  onSwitchToForgotPassword: () => void;
}) {
  const { t } = useTranslation();
  const form = useLoginForm(onSuccess);
  const busy = form.isLoading;
  const switchTo = (go: () => void) => () => {
    form.clearError();
    go();
  };

  return (
    <AuthCard form="login" title={t('auth.welcomeBack')} description={t('auth.loginDescription')}>
      <form noValidate onSubmit={form.submit} className="space-y-4">
        <TextField
          id="email"
          type="email"
          label={t('auth.email')}
          placeholder={t('auth.email')}
          autoComplete="username"
          list={form.savedEmails.length > 0 ? 'saved-emails' : undefined}
          value={form.email}
          onValueChange={form.setEmail}
          onBlur={form.onEmailBlur}
          error={form.errors.email}
          disabled={busy}
        />
        {form.savedEmails.length > 0 && (
          <datalist id="saved-emails">
            {form.savedEmails.map((e) => (
              <option key={e} value={e} />
            ))}
          </datalist>
        )}
        <PasswordField
          id="password"
          label={t('auth.password')}
          placeholder={t('auth.password')}
          autoComplete="current-password"
          value={form.password}
          onValueChange={form.setPassword}
          error={form.errors.password}
          shown={form.showPassword}
          onToggleShown={form.toggleShowPassword}
          disabled={busy}
        />
        <ErrorBox message={form.authError} />
        <div className="flex items-center justify-between">
          <Checkbox
            id="remember-password"
            checked={form.remember}
            onCheckedChange={form.setRemember}
            label={t('auth.rememberPassword', '记住密码')}
            disabled={busy}
          />
          <Button type="button" variant="link" className="h-auto p-0" disabled={busy} onClick={switchTo(onSwitchToForgotPassword)}>
            {t('auth.forgotPassword')}
          </Button>
        </div>
        <Button type="submit" variant="blue" className="w-full" disabled={busy}>
          {busy ? t('common.loading') : t('auth.login')}
        </Button>
        <p className="text-center text-sm text-muted-foreground">
          {t('auth.noAccount')}{' '}
          <Button type="button" variant="link" className="h-auto p-0" disabled={busy} onClick={switchTo(onSwitchToRegister)}>
            {t('auth.registerNow')}
          </Button>
        </p>
      </form>
    </AuthCard>
  );
}
