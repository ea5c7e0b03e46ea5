// Texts of this program beyond the two main tables, merged into them group by group when
// i18n starts (lib/i18n/index.ts); the main tables themselves stay as they are.

export const extraZh = {
  settings: {
    noAccountServer: '此版本没有账户功能：无需登录，本机文件搜索照常可用。账户、云盘绑定和日志上传需要配置了账户服务器的版本。',
  },
  resultMenu: {
    openFile: '打开文件',
    openFolder: '打开文件所在目录',
    copyPath: '复制路径',
    openFailed: '无法打开：{{error}}',
  },
  onboarding: {
    localSearch: {
      description: '输入文件名或路径中的词语并按回车，即可查找本机文件；开启内容索引后也能按内容查找。',
    },
  },
} as const;

export const extraEn = {
  settings: {
    noAccountServer:
      'This build has no account features: no sign-in is needed and local file search works as usual. Accounts, cloud-drive bindings and log upload need a build configured with an account server.',
  },
  resultMenu: {
    openFile: 'Open file',
    openFolder: 'Open containing folder',
    copyPath: 'Copy path',
    openFailed: 'Could not open: {{error}}',
  },
  onboarding: {
    localSearch: {
      description:
        'Type words of a file name or path and press Enter to find the files on this computer; with content indexing on, their content is searched too.',
    },
  },
} as const;
