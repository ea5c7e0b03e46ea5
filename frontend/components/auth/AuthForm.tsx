// The sign-in card and its three modes: sign-in, registration, the forgotten-password flow.
import { useState } from 'react';
import { ArrowLeft, Search } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { LANGUAGE_SWITCH_ENABLED } from '@/lib/i18n/useLanguage';
import { toast } from '@/lib/toast';
import { ForgotPasswordForm } from './ForgotPasswordForm';
import { LanguageToggle } from './LanguageToggle';
import { LoginForm } from './LoginForm';
import { RegisterForm } from './RegisterForm';

export type AuthMode = 'login' | 'register' | 'forgot-password';

export function AuthForm({
  initialMode = 'login',
  onSuccess,
  onBack,
  showBack = false,
}: {
  initialMode?: AuthMode;
  onSuccess: () => void;
  onBack?: () => void;
  showBack?: boolean;
}) {
  const { t } = useTranslation();
  const [mode, setMode] = useState<AuthMode>(initialMode);

  return (
    <div data-auth-mode={mode} className="relative flex min-h-screen items-center justify-center bg-[#2B2E39] p-4">
      {LANGUAGE_SWITCH_ENABLED && (
        <div className="absolute top-4 right-4">
          <LanguageToggle />
        </div>
      )}
      <div className="w-full max-w-md space-y-4">
        {showBack && onBack && (
          <Button type="button" variant="ghost" onClick={onBack}>
            <ArrowLeft className="h-4 w-4" />
            {t('common.back')}
          </Button>
        )}
        {mode === 'login' && (
          <LoginForm
            onSuccess={onSuccess}
            onSwitchToRegister={() => setMode('register')}
            onSwitchToForgotPassword={() => setMode('forgot-password')}
          />
        )}
        {mode === 'register' && (
          <RegisterForm
            onSuccess={() => {
              toast.success(t('auth.registerSuccessPleaseLogin'));
              setMode('login');
            }}
            onSwitchToLogin={() => setMode('login')}
          />
        )}
        {mode === 'forgot-password' && <ForgotPasswordForm onBackToLogin={() => setMode('login')} />}
        <div className="text-center text-sm text-gray-400">
          <div className="flex items-center justify-center gap-1.5 font-medium text-gray-300">
            <Search className="h-3.5 w-3.5" />
            {t('search.title')}
          </div>
          <p className="mt-1">{t('auth.subtitle')}</p>
        </div>
      </div>
    </div>
  );
}
