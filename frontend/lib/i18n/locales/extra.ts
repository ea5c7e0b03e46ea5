// Texts of this program beyond the two main tables, merged into them group by group when
// i18n starts (lib/i18n/index.ts); the main tables themselves stay as they are.

export const extraZh = {
  settings: {
    noAccountServer: '此版本没有账户功能：无需登录，本机文件搜索照常可用。账户、云盘绑定和日志上传需要配置了账户服务器的版本。',
  },
} as const;

export const extraEn = {
  settings: {
    noAccountServer:
      'This build has no account features: no sign-in is needed and local file search works as usual. Accounts, cloud-drive bindings and log upload need a build configured with an account server.',
  },
} as const;
