import { describe, expect, it } from 'vitest';
import i18n, { resources } from '@/lib/i18n';

type Table = { [key: string]: string | Table };

function leaves(table: Table, prefix = ''): string[] {
  return Object.entries(table).flatMap(([key, value]) =>
    typeof value === 'string' ? [prefix + key] : leaves(value, `${prefix}${key}.`),
  );
}

const groups: [string, number][] = [
  ['app', 2],
  ['common', 25],
  ['auth', 90],
  ['search', 64],
  ['settings', 127],
  ['sidebar', 3],
  ['profile', 16],
  ['errors', 7],
  ['globHelp', 29],
  ['toast', 4],
  ['about', 19],
  ['onboarding', 4],
];

describe('translation tables', () => {
  const zh = resources.zh.translation as Table;
  const en = resources.en.translation as Table;

  it('zh holds 390 texts and en 389 in twelve groups, in table order', () => {
    expect(leaves(zh)).toHaveLength(390);
    expect(leaves(en)).toHaveLength(389);
    expect(Object.keys(zh)).toEqual(groups.map(([g]) => g));
    expect(Object.keys(en)).toEqual(groups.map(([g]) => g));
    for (const [group, count] of groups) {
      expect(leaves(zh[group] as Table), group).toHaveLength(count);
      expect(leaves(en[group] as Table), group).toHaveLength(group === 'common' ? count - 1 : count);
    }
    expect(leaves(zh).filter((k) => !leaves(en).includes(k))).toEqual(['common.delete']);
  });

  it('nests at most three levels below a group', () => {
    expect(Math.max(...leaves(zh).map((k) => k.split('.').length))).toBeLessThanOrEqual(4);
  });

  const zhT = i18n.getFixedT('zh');
  const enT = i18n.getFixedT('en');

  it.each([
    ['en', 'common.delete', undefined, 'common.delete'],
    ['zh', 'common.delete', undefined, '删除'],
    ['en', 'no.such.key', undefined, 'no.such.key'],
    ['en', 'search.securityTip', { defaultValue: 'Stay safe' }, 'Stay safe'],
    ['en', 'common.cancel', { defaultValue: 'ignored' }, 'Cancel'],
    ['en', 'common.selected', { count: 3 }, '3 selected'],
    ['zh', 'common.selected', { count: 3 }, '已选3项'],
    ['en', 'settings.dataSourceBindings.filesSelected', { count: 2 }, '2 files selected'],
    ['en', 'auth.resetLinkSent', { email: 'a<b>@x.io' }, 'A reset link has been sent to a<b>@x.io'],
    ['en', 'settings.connectServer.messages.connected', { name: 'R&D "one"' }, 'Connected to R&D "one"'],
    ['en', 'about.foundNewVersion', { version: '0.3.0' }, 'New version 0.3.0 available'],
    ['zh', 'about.foundNewVersion', { version: '<0.3.0>' }, '发现新版本 <0.3.0>'],
    ['en', 'search.input.placeholder', undefined, ' Search files...'],
    ['en', 'common.loading', undefined, 'Starting Trovia'],
    ['zh', 'globHelp.caution.reindex', undefined, '• 修改排除路径后需要点击 "重新索引" 按钮才能生效'],
  ] as const)('%s %s %j gives %j', (lng, key, options, expected) => {
    const t = lng === 'zh' ? zhT : enT;
    expect(t(key, options as Record<string, unknown>)).toBe(expected);
  });

  it('adds the own texts to both languages without touching the main tables', () => {
    expect(zhT('settings.noAccountServer')).toMatch(/^此版本没有账户功能/);
    expect(enT('settings.noAccountServer')).toMatch(/^This build has no account features/);
    expect(leaves(zh)).not.toContain('settings.noAccountServer');
    expect(zhT('settings.title')).toBe((zh.settings as Table).title);
  });

  it('names the product in both tables', () => {
    for (const t of [zhT, enT]) {
      expect(t('app.title')).toBe('Trovia');
      expect(t('search.title')).toBe('Trovia');
      for (const key of ['common.loading', 'auth.loginDescription', 'auth.subtitle', 'auth.registerDescription', 'auth.loginTitle']) {
        expect(t(key), key).toContain('Trovia');
      }
    }
    expect(zhT('app.subtitle')).toContain('Trovia');
  });

  it('starts in English', () => {
    expect(i18n.language).toBe('en');
  });
});
