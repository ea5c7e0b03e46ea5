// The pieces the three forms share: the card around a form or step, a labelled field with its
// error text, a password field with its eye button, the error box, a check box and a spinner.
import type { InputHTMLAttributes, ReactNode } from 'react';
import { Eye, EyeOff, Loader2 } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Card, CardContent, CardDescription, CardHeader, CardTitle } from '@/components/ui/card';
import { Input } from '@/components/ui/input';
import { Label } from '@/components/ui/label';
import { cn } from '@/lib/utils';

// The card of one form (or one step of the reset): its title and description, under a round
// icon and centred when the step has one, then its content.
export function AuthCard({
  form,
  step,
  icon,
  title,
  description,
  children,
}: {
  form: string;
  step?: string;
  icon?: ReactNode;
  title: string;
  description: string;
  children: ReactNode;
}) {
  return (
    <Card data-auth-form={form} data-step={step}>
      <CardHeader className={icon ? 'text-center' : undefined}>
        {icon && (
          <div className="mx-auto mb-2 flex h-12 w-12 items-center justify-center rounded-full bg-[var(--blue-primary)]/15 text-[var(--blue-primary)]">
            {icon}
          </div>
        )}
        <CardTitle className="text-2xl">{title}</CardTitle>
        <CardDescription>{description}</CardDescription>
      </CardHeader>
      <CardContent>{children}</CardContent>
    </Card>
  );
}

// A text to show: a translation key, or a message as the server sent it (never looked up, so a
// message with a full stop or a colon is shown as it is).
export type Notice = { key: string } | { text: string };

export function useNoticeText() {
  const { t } = useTranslation();
  return (notice: Notice | null | undefined) => (notice ? ('key' in notice ? t(notice.key) : notice.text) : '');
}

// The failure's own message, or the fallback key when it carries none.
export function failureNotice(error: unknown, fallbackKey: string): Notice {
  const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
  return message ? { text: message } : { key: fallbackKey };
}

type FieldProps = Omit<InputHTMLAttributes<HTMLInputElement>, 'onChange'> & {
  id: string;
  label: string;
  value: string;
  onValueChange: (value: string) => void;
  // The translation key of the field's error, shown under it with a red border.
  error?: string;
  after?: ReactNode;
};

export function FieldError({ id, error }: { id: string; error?: string }) {
  const { t } = useTranslation();
  if (!error) return null;
  return (
    <p id={`${id}-error`} data-field-error={id} className="text-sm text-red-500">
      {t(error)}
    </p>
  );
}

export function TextField({ id, label, value, onValueChange, error, after, className, ...rest }: FieldProps) {
  return (
    <div className="space-y-2">
      <Label htmlFor={id}>{label}</Label>
      <div className="flex gap-2">
        <Input
          id={id}
          name={id}
          value={value}
          onChange={(e) => onValueChange(e.target.value)}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? `${id}-error` : undefined}
          className={cn(error && 'border-red-500', className)}
          {...rest}
        />
        {after}
      </div>
      <FieldError id={id} error={error} />
    </div>
  );
}

type PasswordFieldProps = Omit<FieldProps, 'type' | 'after'> & { shown: boolean; onToggleShown: () => void };

export function PasswordField({ shown, onToggleShown, disabled, className, ...props }: PasswordFieldProps) {
  const { t } = useTranslation();
  const { id, label, value, onValueChange, error, ...rest } = props;
  return (
    <div className="space-y-2">
      <Label htmlFor={id}>{label}</Label>
      <div className="relative">
        <Input
          id={id}
          name={id}
          type={shown ? 'text' : 'password'}
          value={value}
          disabled={disabled}
          onChange={(e) => onValueChange(e.target.value)}
          aria-invalid={error ? true : undefined}
          aria-describedby={error ? `${id}-error` : undefined}
          className={cn('pr-10', error && 'border-red-500', className)}
          {...rest}
        />
        <button
          type="button"
          data-eye={id}
          aria-label={shown ? t('auth.hidePassword', 'Hide password') : t('auth.showPassword', 'Show password')}
          aria-pressed={shown}
          disabled={disabled}
          // The field keeps the focus: the press only switches what it shows.
          onMouseDown={(e) => e.preventDefault()}
          onClick={onToggleShown}
          className="absolute inset-y-0 right-0 flex w-10 cursor-pointer items-center justify-center text-muted-foreground hover:text-foreground disabled:cursor-not-allowed"
        >
          {shown ? <EyeOff className="h-4 w-4" /> : <Eye className="h-4 w-4" />}
        </button>
      </div>
      <FieldError id={id} error={error} />
    </div>
  );
}

export function ErrorBox({ message }: { message: string }) {
  if (!message) return null;
  return (
    <div role="alert" data-auth-error="" className="rounded-md border border-red-500/40 bg-red-500/10 px-3 py-2 text-sm text-red-400">
      {message}
    </div>
  );
}

export function Checkbox({
  id,
  checked,
  onCheckedChange,
  label,
  disabled,
}: {
  id: string;
  checked: boolean;
  onCheckedChange: (checked: boolean) => void;
  label?: string;
  disabled?: boolean;
}) {
  return (
    <label htmlFor={id} className="flex cursor-pointer select-none items-center gap-2 text-sm has-[:disabled]:cursor-not-allowed has-[:disabled]:opacity-50">
      <input
        id={id}
        type="checkbox"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onCheckedChange(e.target.checked)}
        className="h-4 w-4 cursor-pointer rounded border-input accent-[var(--blue-primary)] disabled:cursor-not-allowed"
      />
      {label}
    </label>
  );
}

export function Spinner() {
  return <Loader2 className="h-4 w-4 animate-spin" aria-hidden="true" />;
}
