import { CheckCircle2, KeyRound, ShieldCheck } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { Label } from '@/components/ui/label';
import { DigitBoxes } from './DigitBoxes';
import { AuthCard, ErrorBox, FieldError, PasswordField, TextField, useNoticeText } from './fields';
import { ForgotPasswordStep, useForgotPassword } from './useForgotPassword';

export function ForgotPasswordForm({ onBackToLogin }: { onBackToLogin: () => void }) {
  const { t } = useTranslation();
  const noticeText = useNoticeText();
  const flow = useForgotPassword();
  const busy = flow.busy !== null;
  const generalError = <ErrorBox message={noticeText(flow.generalError)} />;

  if (flow.step === ForgotPasswordStep.EMAIL) {
    return (
      <AuthCard
        form="forgot-password"
        step="email"
        title={t('auth.resetPassword')}
        description={t('auth.forgotPasswordDescription')}
      >
        <form noValidate onSubmit={flow.submitEmail} className="space-y-4">
          <TextField
            id="email"
            type="email"
            label={t('auth.email')}
            placeholder={t('auth.emailPlaceholder')}
            autoComplete="email"
            value={flow.email}
            onValueChange={flow.setEmail}
            error={flow.errors.email}
            disabled={busy}
          />
          {generalError}
          <Button type="submit" variant="blue" className="w-full" disabled={busy}>
            {flow.busy === 'send' ? t('auth.sending') : t('auth.sendCode')}
          </Button>
          <Button type="button" variant="link" className="w-full" disabled={busy} onClick={onBackToLogin}>
            {t('auth.backToLogin')}
          </Button>
        </form>
      </AuthCard>
    );
  }

  if (flow.step === ForgotPasswordStep.VERIFY_CODE) {
    return (
      <AuthCard
        form="forgot-password"
        step="verify_code"
        icon={<ShieldCheck className="h-6 w-6" />}
        title={t('auth.verifyCode')}
        description={t('auth.verifyCodeDescription')}
      >
        <form noValidate onSubmit={flow.submitCode} className="space-y-4">
          <p className="text-center text-sm text-green-500">{t('auth.verificationCodeSent')}</p>
          <div className="space-y-2">
            <Label htmlFor="verificationCode-0">{t('auth.verificationCode')}</Label>
            <DigitBoxes
              digits={flow.digits}
              onChange={flow.setDigits}
              disabled={busy}
              invalid={!!flow.errors.verificationCode}
            />
            <FieldError id="verificationCode" error={flow.errors.verificationCode} />
          </div>
          {generalError}
          <Button type="submit" variant="blue" className="w-full" disabled={busy}>
            {flow.busy === 'verify' ? t('common.loading') : t('common.confirm')}
          </Button>
          <div className="flex justify-between">
            <Button type="button" variant="ghost" disabled={busy} onClick={flow.backToEmail}>
              {t('common.back')}
            </Button>
            <Button type="button" variant="link" disabled={busy} onClick={flow.resendCode}>
              {flow.busy === 'resend' ? t('auth.sending') : t('auth.resendVerificationCode')}
            </Button>
          </div>
        </form>
      </AuthCard>
    );
  }

  if (flow.step === ForgotPasswordStep.RESET_PASSWORD) {
    return (
      <AuthCard
        form="forgot-password"
        step="reset_password"
        icon={<KeyRound className="h-6 w-6" />}
        title={t('auth.resetNewPassword')}
        description={t('auth.resetNewPasswordDescription')}
      >
        <form noValidate onSubmit={flow.submitNewPassword} className="space-y-4">
          <PasswordField
            id="newPassword"
            label={t('auth.newPassword')}
            placeholder={t('auth.passwordPlaceholder')}
            autoComplete="new-password"
            value={flow.newPassword}
            onValueChange={flow.setNewPassword}
            error={flow.errors.newPassword}
            shown={flow.shown.newPassword}
            onToggleShown={() => flow.toggleShown('newPassword')}
            disabled={busy}
          />
          <PasswordField
            id="confirmPassword"
            label={t('auth.confirmNewPassword')}
            placeholder={t('auth.confirmPasswordPlaceholder')}
            autoComplete="new-password"
            value={flow.confirmPassword}
            onValueChange={flow.setConfirmPassword}
            error={flow.errors.confirmPassword}
            shown={flow.shown.confirmPassword}
            onToggleShown={() => flow.toggleShown('confirmPassword')}
            disabled={busy}
          />
          <p className="text-xs text-muted-foreground">{t('auth.passwordRequirement')}</p>
          {generalError}
          <Button type="submit" variant="blue" className="w-full" disabled={busy}>
            {flow.busy === 'reset' ? t('common.loading') : t('auth.setNewPassword')}
          </Button>
          <Button type="button" variant="ghost" className="w-full" disabled={busy} onClick={flow.backToCode}>
            {t('common.back')}
          </Button>
        </form>
      </AuthCard>
    );
  }

  return (
    <AuthCard
      form="forgot-password"
      step="success"
      icon={<CheckCircle2 className="h-6 w-6" />}
      title={t('auth.passwordResetSuccess')}
      description={t('auth.passwordResetSuccessDesc')}
    >
      <Button type="button" variant="blue" className="w-full" onClick={onBackToLogin}>
        {t('auth.backToLoginAfterReset')}
      </Button>
    </AuthCard>
  );
}
