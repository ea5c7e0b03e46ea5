// The page the OAuth loopback listener shows in the system browser when a provider's
// authorisation returns. It forwards the browser to the program's deep link with the
// redirect's query exactly as the browser holds it, then counts down and tries to close.
// Built into /templates/auth_page_zh.html and /templates/auth_page_en.html; the Chinese page
// is also served as /templates/auth_page.html.

export type AuthPageLanguage = 'zh' | 'en';

interface AuthPageTexts {
  heading: string;
  paragraph: string;
  button: string;
  hint: string;
  // The running countdown text is before + seconds left + after.
  countdownBefore: string;
  countdownAfter: string;
  countdownEnd: string;
}

export const AUTH_PAGE_TEXTS: Record<AuthPageLanguage, AuthPageTexts> = {
  en: {
    heading: 'Authentication Successful!',
    paragraph: 'You can now close this page and return to the application.',
    button: 'Return to App',
    hint: "If it doesn't return automatically, please click the button above.",
    countdownBefore: 'This page will close automatically in ',
    countdownAfter: ' seconds\u2026',
    countdownEnd: 'If the page does not close automatically, please close it manually.',
  },
  zh: {
    heading: '认证成功！',
    paragraph: '您现在可以关闭此页面并返回到应用程序。',
    button: '返回应用',
    hint: '如果未能自动返回，请点击上方按钮。',
    countdownBefore: '此页面将在 ',
    countdownAfter: ' 秒后自动关闭\u2026',
    countdownEnd: '如果页面未自动关闭，请手动关闭此页。',
  },
};

export const DEEP_LINK_BASE = 'trovia://oauth/callback';
const COUNTDOWN_SECONDS = 15;

const STYLE = `
      body {
        font-family: -apple-system, BlinkMacSystemFont, 'Segoe UI', Roboto, Helvetica, Arial, sans-serif;
        background: #f0f2f5;
        display: flex;
        justify-content: center;
        align-items: center;
        height: 100vh;
        margin: 0;
        color: #333;
      }
      .container {
        text-align: center;
        background: white;
        padding: 40px 50px;
        border-radius: 12px;
        box-shadow: 0 4px 12px rgba(0, 0, 0, 0.1);
      }
      .icon { font-size: 48px; color: #28a745; }
      h1 { font-size: 24px; margin-top: 20px; margin-bottom: 10px; }
      p { font-size: 16px; color: #666; margin-bottom: 30px; }
      a.button {
        display: inline-block;
        padding: 12px 24px;
        background: #007aff;
        color: white;
        text-decoration: none;
        border-radius: 8px;
        font-weight: 500;
        transition: background-color 0.2s;
      }
      a.button:hover { background: #0056b3; }
      .hint { margin-top: 16px; font-size: 14px; color: #888; }`;

// Texts go into the markup and the script from our own table only; JSON.stringify makes them
// safe string literals.
export function renderAuthPage(language: AuthPageLanguage): string {
  const t = AUTH_PAGE_TEXTS[language];
  const script = `
      (function () {
        var link = ${JSON.stringify(DEEP_LINK_BASE)} + window.location.search;
        document.getElementById('return-link').setAttribute('href', link);
        window.location.href = link;
        var left = ${COUNTDOWN_SECONDS};
        var line = document.getElementById('countdown');
        var timer = setInterval(function () {
          left -= 1;
          if (left > 0) {
            line.textContent = ${JSON.stringify(t.countdownBefore)} + left + ${JSON.stringify(t.countdownAfter)};
            return;
          }
          clearInterval(timer);
          try { window.close(); } catch (e) {}
          line.textContent = ${JSON.stringify(t.countdownEnd)};
        }, 1000);
      })();`;
  return `<!doctype html>
<html lang="en">
  <head>
    <meta charset="UTF-8" />
    <meta name="viewport" content="width=device-width, initial-scale=1.0" />
    <title>Authentication Successful</title>
    <style>${STYLE}
    </style>
  </head>
  <body>
    <div class="container">
      <div class="icon">\u2714</div>
      <h1>${t.heading}</h1>
      <p>${t.paragraph}</p>
      <a id="return-link" class="button" href="#">${t.button}</a>
      <div class="hint">${t.hint}</div>
      <div id="countdown" class="hint">${t.countdownBefore}${COUNTDOWN_SECONDS}${t.countdownAfter}</div>
    </div>
    <script>${script}
    </script>
  </body>
</html>
`;
}
