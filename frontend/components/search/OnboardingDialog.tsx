import { useEffect, useState } from 'react';
import { X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { cn } from '@/lib/utils';

export const ONBOARDING_SHOWN_KEY = 'trovia-onboarding-shown';

const STEPS = [
  {
    title: ['onboarding.step1.title', '绑定平台账号'],
    description: ['onboarding.step1.description', '绑定平台账号，提供跨平台数据检索等更完整的服务'],
    video: '/tutorial/tut01.mp4',
  },
  {
    title: ['onboarding.step2.title', '快速检索'],
    description: ['onboarding.step2.description', '轻松查遍本地与绑定平台资产，检索更快捷'],
    video: '/tutorial/tut02.mp4',
  },
] as const;

// The getting-started dialog: two steps, each a short looping video beside its text.
export function OnboardingDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const [step, setStep] = useState(0);
  useEffect(() => {
    if (open) setStep(0);
  }, [open]);
  if (!open) return null;

  const close = () => {
    localStorage.setItem(ONBOARDING_SHOWN_KEY, 'true');
    onClose();
  };
  const current = STEPS[step];
  const lastStep = step === STEPS.length - 1;
  return (
    <div
      role="dialog"
      aria-modal="true"
      data-onboarding=""
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 backdrop-blur-sm"
    >
      <div className="relative flex h-[80%] w-[90%] max-w-[72rem] overflow-hidden rounded-2xl bg-[var(--gray-20)]">
        <button
          type="button"
          aria-label="Close"
          onClick={close}
          className="absolute right-4 top-4 flex size-8 cursor-pointer items-center justify-center rounded-full bg-white/10 hover:bg-white/20"
        >
          <X className="size-4" />
        </button>
        <div className="flex flex-1 items-center justify-center bg-black p-6">
          <video
            key={current.video}
            src={current.video}
            autoPlay
            loop
            muted
            playsInline
            className="max-h-[600px] w-full object-contain"
          >
            <track kind="captions" />
          </video>
        </div>
        <div className="flex w-[480px] shrink-0 flex-col justify-center gap-6 p-10">
          <div className="flex gap-2">
            {STEPS.map((_, i) => (
              <span
                key={i}
                data-step-dot={i === step ? 'current' : i < step ? 'done' : 'todo'}
                className={cn(
                  'h-2 w-8 rounded-full',
                  i === step ? 'bg-[var(--blue-primary)]' : i < step ? 'bg-[var(--blue-primary)]/50' : 'bg-gray-600',
                )}
              />
            ))}
          </div>
          <h2 className="text-3xl font-bold text-white">{t(current.title[0], current.title[1])}</h2>
          <p className="text-sm text-gray-400">{t(current.description[0], current.description[1])}</p>
          <div className="flex gap-3">
            <Button
              variant="outline"
              disabled={step === 0}
              className={cn(step === 0 && 'invisible')}
              onClick={() => setStep((s) => s - 1)}
            >
              {t('common.back', '上一步')}
            </Button>
            <Button variant="blue" onClick={() => (lastStep ? close() : setStep((s) => s + 1))}>
              {lastStep ? t('common.start', '开始使用') : t('common.next', '下一步')}
            </Button>
          </div>
        </div>
      </div>
    </div>
  );
}

export default OnboardingDialog;
