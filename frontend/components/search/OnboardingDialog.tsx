import { useEffect, useState } from 'react';
import { X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';
import { HAS_ACCOUNT_SERVER } from '@/lib/auth/settings';
import { cn } from '@/lib/utils';

export const ONBOARDING_SHOWN_KEY = 'trovia-onboarding-shown';

interface Step {
  title: readonly [string, string];
  description: readonly [string, string];
  video: string;
}

const ACCOUNT_STEPS: readonly Step[] = [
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
];

// A build without an account server binds no accounts: its one step is the local search.
const LOCAL_STEPS: readonly Step[] = [
  {
    title: ['onboarding.step2.title', '快速检索'],
    description: ['onboarding.localSearch.description', '输入文件名或路径中的词语并按回车，即可查找本机文件'],
    video: '/tutorial/tut02.mp4',
  },
];

export const onboardingSteps = (hasAccountServer: boolean) => (hasAccountServer ? ACCOUNT_STEPS : LOCAL_STEPS);

// Whether the webview can play the tutorials' H.264 at all; one without the decoder would
// show a black box.
const canPlayTutorials = () =>
  typeof document !== 'undefined' && document.createElement('video').canPlayType('video/mp4; codecs="avc1.42E01E"') !== '';

// The getting-started dialog: a short looping video beside each step's text, the video left
// out where the webview cannot play it.
export function OnboardingDialog({ open, onClose }: { open: boolean; onClose: () => void }) {
  const { t } = useTranslation();
  const [step, setStep] = useState(0);
  const [videoPlays, setVideoPlays] = useState(canPlayTutorials);
  const STEPS = onboardingSteps(HAS_ACCOUNT_SERVER);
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
        {videoPlays && (
          <div className="flex flex-1 items-center justify-center bg-black p-6">
            <video
              key={current.video}
              src={current.video}
              autoPlay
              loop
              muted
              playsInline
              onError={() => setVideoPlays(false)}
              className="max-h-[600px] w-full object-contain"
            >
              <track kind="captions" />
            </video>
          </div>
        )}
        <div className={cn('flex shrink-0 flex-col justify-center gap-6 p-10', videoPlays ? 'w-[480px]' : 'mx-auto w-full max-w-[480px]')}>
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
