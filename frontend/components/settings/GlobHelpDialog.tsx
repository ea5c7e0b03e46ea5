import { FileSearch, X } from 'lucide-react';
import { useTranslation } from 'react-i18next';
import { Button } from '@/components/ui/button';

// Patterns and the keys of their explanations, by section.
const FILE_EXT: [string, string][] = [
  ['*.log', 'log'],
  ['*.{js,ts}', 'jsTs'],
  ['*.tmp', 'tmp'],
  ['test?file', 'qmark'],
];
const DIRS: [string, string][] = [
  ['node_modules/', 'nodeModules'],
  ['build/', 'build'],
  ['target/', 'target'],
];
const DEEP: [string, string][] = [
  ['**/.git/**', 'git'],
  ['**/__pycache__/**', 'pycache'],
  ['**/target/debug/**', 'rustDebug'],
  ['**/.DS_Store', 'dsstore'],
];
const ABSOLUTE: [string, string][] = [
  ['/tmp/**', 'tmpRoot'],
  ['/Users/username/Downloads/**', 'downloads'],
];
const COMMON_DEV = ['node_modules/', '**/.git/**', 'build/', 'dist/'];
const COMMON_SYS = ['*.tmp', '*.log', '**/.DS_Store', '/tmp/**'];
const CAUTIONS = ['reindex', 'abs', 'dir', 'deep', 'compat'];

const Code = ({ children }: { children: string }) => (
  <code className="rounded bg-black/30 px-1.5 py-0.5 font-mono text-xs text-sky-300">{children}</code>
);

function Section({ emoji, title, rows, columns = 1 }: { emoji: string; title: string; rows: [string, string][]; columns?: 1 | 2 }) {
  const { t } = useTranslation();
  return (
    <section>
      <h3 className="mb-2 text-sm font-semibold text-white">
        {emoji} {title}
      </h3>
      <div className={columns === 2 ? 'grid grid-cols-2 gap-2' : 'grid gap-2'}>
        {rows.map(([pattern, key]) => (
          <div key={pattern} className="flex items-center gap-2 text-xs text-gray-300">
            <Code>{pattern}</Code>
            <span>{t(`globHelp.example.${key}`)}</span>
          </div>
        ))}
      </div>
    </section>
  );
}

// Closed only by its two buttons: a stray click beside it or Escape keeps the help open.
export function GlobHelpDialog({ onClose }: { onClose: () => void }) {
  const { t } = useTranslation();
  return (
    <div className="fixed inset-0 z-40 flex items-center justify-center bg-black/60 backdrop-blur-sm">
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="glob-help-title"
        className="flex max-h-[90vh] w-full max-w-2xl flex-col rounded-xl bg-[var(--gray-20)] text-white shadow-xl"
      >
        <header className="flex items-start gap-3 border-b border-gray-700 p-5">
          <FileSearch className="mt-0.5 size-5 text-sky-400" />
          <div className="flex-1">
            <h2 id="glob-help-title" className="text-lg font-semibold">
              {t('globHelp.title')}
            </h2>
            <p className="text-sm text-gray-400">{t('globHelp.subtitle')}</p>
          </div>
          <button type="button" aria-label={t('common.close')} onClick={onClose} className="cursor-pointer text-gray-400 hover:text-white">
            <X className="size-5" />
          </button>
        </header>
        <div className="flex-1 space-y-5 overflow-y-auto p-5">
          <Section emoji="📄" title={t('globHelp.section.fileExt')} rows={FILE_EXT} columns={2} />
          <Section emoji="📁" title={t('globHelp.section.dir')} rows={DIRS} />
          <Section emoji="🌳" title={t('globHelp.section.deep')} rows={DEEP} />
          <Section emoji="🎯" title={t('globHelp.section.abs')} rows={ABSOLUTE} />
          <section className="rounded-lg bg-sky-500/10 p-4">
            <h3 className="mb-2 text-sm font-semibold">💡 {t('globHelp.section.common')}</h3>
            {(
              [
                ['dev', COMMON_DEV],
                ['sys', COMMON_SYS],
              ] as const
            ).map(([key, patterns]) => (
              <div key={key} className="mb-1 flex flex-wrap items-center gap-2 text-xs text-gray-300">
                <span>{t(`globHelp.common.${key}`)}</span>
                {patterns.map((p) => (
                  <Code key={p}>{p}</Code>
                ))}
              </div>
            ))}
          </section>
          <section className="rounded-lg border border-yellow-500/40 bg-yellow-500/10 p-4">
            <h3 className="mb-2 text-sm font-semibold text-yellow-300">⚠️ {t('globHelp.section.caution')}</h3>
            <ul className="space-y-1 text-xs text-yellow-100">
              {CAUTIONS.map((key) => (
                <li key={key}>{t(`globHelp.caution.${key}`)}</li>
              ))}
            </ul>
          </section>
        </div>
        <footer className="flex justify-end border-t border-gray-700 p-4">
          <Button type="button" variant="blue" onClick={onClose}>
            {t('globHelp.ok')}
          </Button>
        </footer>
      </div>
    </div>
  );
}
