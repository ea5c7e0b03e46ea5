import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { PRIVACY_POLICY_URL, TERMS_OF_SERVICE_URL } from '@/lib/auth/settings';
import { openUrl } from '@/lib/bridge';
import { AuthCard, ErrorBox, PasswordField, Spinner, TextField, useNoticeText } from './fields';
import { useRegisterForm } from './useRegisterForm';

function openDocument(url: string) {
  openUrl(url).catch((error) => console.error('打开链接失败:', error));
}

export function RegisterForm({ onSuccess, onSwitchToLogin }: { onSuccess: () => void; onSwitchToLogin: () => void }) {
  const { t } = useTranslation();
  const noticeText = useNoticeText();
  const form = useRegisterForm(onSuccess);
  const busy = form.isLoading;
  const { fields, errors } = form;

  let sendLabel = t('auth.sendCode');
  if (form.sending) sendLabel = t('auth.sending');
  else if (form.countdown > 0) sendLabel = `${form.countdown}s`;
  else if (form.codeSent) sendLabel = t('auth.resendCode');

  return (
    <AuthCard form="register" title={t('auth.createAccount')} description={t('auth.registerDescription')}>
      <form noValidate onSubmit={form.submit} className="space-y-4">
        <TextField
          id="email"
          type="email"
          required
          label={t('auth.email')}
          placeholder={t('auth.emailPlaceholder')}
          autoComplete="email"
          value={fields.email}
          onValueChange={(v) => form.setField('email', v)}
          error={errors.email}
          disabled={busy}
        />
        <div className="space-y-2">
          <TextField
            id="verificationCode"
            required
            maxLength={6}
            inputMode="numeric"
            label={t('auth.verificationCode')}
            placeholder={t('auth.verificationCodePlaceholder')}
            autoComplete="one-time-code"
            value={fields.verificationCode}
            onValueChange={(v) => form.setField('verificationCode', v)}
            error={errors.verificationCode}
            disabled={busy}
            after={
              <Button
                type="button"
                variant="outline"
                data-send-code=""
                className="w-32 shrink-0"
                disabled={form.sendDisabled}
                onClick={() => void form.sendCode()}
              >
                {form.sending && <Spinner />}
                {sendLabel}
              </Button>
            }
          />
          {form.codeError && (
            <p data-code-error="" className="text-sm text-red-500">
              {noticeText(form.codeError)}
            </p>
          )}
          {form.codeSent && !form.codeError && (
            <p data-code-sent="" className="text-sm text-green-500">
              {t('auth.codeSentSuccess')}
            </p>
          )}
        </div>
        <TextField
          id="name"
          label={t('auth.name')}
          placeholder={t('auth.namePlaceholder')}
          autoComplete="name"
          value={fields.name}
          onValueChange={(v) => form.setField('name', v)}
          error={errors.name}
          disabled={busy}
        />
        <div className="space-y-2">
          <PasswordField
            id="password"
            label={t('auth.password')}
            placeholder={t('auth.passwordPlaceholder')}
            autoComplete="new-password"
            value={fields.password}
            onValueChange={(v) => form.setField('password', v)}
            error={errors.password}
            shown={form.shown.password}
            onToggleShown={() => form.toggleShown('password')}
            disabled={busy}
          />
          <p className="text-xs text-muted-foreground">{t('auth.passwordRequirement')}</p>
        </div>
        <PasswordField
          id="confirmPassword"
          label={t('auth.confirmPassword')}
          placeholder={t('auth.confirmPasswordPlaceholder')}
          autoComplete="new-password"
          value={fields.confirmPassword}
          onValueChange={(v) => form.setField('confirmPassword', v)}
          error={errors.confirmPassword}
          shown={form.shown.confirmPassword}
          onToggleShown={() => form.toggleShown('confirmPassword')}
          disabled={busy}
        />
        <ErrorBox message={form.authError} />
        <p className="text-xs text-muted-foreground">
          {t('auth.agreementText')}{' '}
          <Button type="button" variant="link" className="h-auto p-0 text-xs" onClick={() => openDocument(TERMS_OF_SERVICE_URL)}>
            {t('auth.termsOfService')}
          </Button>{' '}
          {t('auth.and')}{' '}
          <Button type="button" variant="link" className="h-auto p-0 text-xs" onClick={() => openDocument(PRIVACY_POLICY_URL)}>
            {t('auth.privacyPolicy')}
          </Button>
        </p>
        <Button type="submit" variant="blue" className="w-full" disabled={busy}>
          {busy ? t('auth.registering') : t('auth.register')}
        </Button>
        <p className="text-center text-sm text-muted-foreground">
          {t('auth.hasAccount')}{' '}
          <Button
            type="button"
            variant="link"
            className="h-auto p-0"
            disabled={busy}
            onClick={() => {
              form.clearError();
              onSwitchToLogin();
            }}
          >
            {t('auth.loginNow')}
          </Button>
        </p>
      </form>
    </AuthCard>
  );
}
