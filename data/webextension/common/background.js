// Hands links and downloads from the browser to Velmora through its native helper. One file for
// Firefox and the Chromium family: both offer the promise-based extension API under these names.
"use strict";

const api = globalThis.browser ?? globalThis.chrome;
const HOST = "org.velmora.native_host";
const MENU_ID = "velmora-download";

// What the helper last told us; integration stays off until it has answered.
let config = { enabled: false, extensions: "", ignoreLinks: [], schemes: [], menuTitle: "Download with Velmora" };

function ask(message) {
  return api.runtime.sendNativeMessage(HOST, message);
}

async function refreshConfig() {
  try {
    const answer = await ask({ type: "config" });
    if (answer && answer.type === "config") {
      config = answer;
    }
  } catch (error) {
    // No helper installed, or Velmora switched integration off and removed it.
    config = { ...config, enabled: false };
  }
  await updateMenu();
}

async function updateMenu() {
  await api.contextMenus.removeAll();
  if (config.enabled) {
    api.contextMenus.create({ id: MENU_ID, title: config.menuTitle, contexts: ["link", "image"] });
  }
}

function schemeOf(url) {
  try {
    return new URL(url).protocol.replace(/:$/, "");
  } catch (error) {
    return "";
  }
}

function fileNameOf(url, fallback) {
  const fromBrowser = (fallback || "").split(/[\\/]/).pop();
  if (fromBrowser) {
    return fromBrowser;
  }
  try {
    return decodeURIComponent(new URL(url).pathname.split("/").pop());
  } catch (error) {
    return "";
  }
}

// "r0*" and "mp3" style masks, separated by blanks, matched against the extension without case.
function matchesExtensions(fileName, masks) {
  const dot = fileName.lastIndexOf(".");
  if (dot < 0) {
    return false;
  }
  const extension = fileName.slice(dot + 1).toLowerCase();
  return masks
    .toLowerCase()
    .split(" ")
    .filter((mask) => mask.length > 0)
    .some((mask) => {
      const pattern = mask.replace(/[.+^${}()|[\]\\]/g, "\\$&").replace(/\*/g, ".*").replace(/\?/g, ".");
      return new RegExp(`^${pattern}$`).test(extension);
    });
}

function takes(url) {
  return config.enabled && config.schemes.includes(schemeOf(url)) && !config.ignoreLinks.includes(url);
}

// The browser's cookies for the address alone, so downloads that need the session still work.
async function cookiesFor(url) {
  try {
    const cookies = await api.cookies.getAll({ url });
    return cookies.map(({ name, value, domain, path, secure, hostOnly, expirationDate }) => ({
      name,
      value,
      domain,
      path,
      secure,
      hostOnly,
      expirationDate,
    }));
  } catch (error) {
    return [];
  }
}

async function handOver(url, referrer) {
  const message = { type: "download", url, cookies: await cookiesFor(url) };
  if (referrer) {
    message.referrer = referrer;
  }
  const answer = await ask(message);
  return answer && answer.type === "download" && answer.ok === true;
}

function confirm(fileName) {
  api.notifications.create({
    type: "basic",
    iconUrl: "icons/velmora-48.png",
    title: "Velmora",
    message: `${config.menuTitle}: ${fileName}`,
  });
}

api.contextMenus.onClicked.addListener(async (info, tab) => {
  const url = info.linkUrl || info.srcUrl;
  if (info.menuItemId !== MENU_ID || !url || !takes(url)) {
    return;
  }
  try {
    await handOver(url, info.pageUrl || (tab && tab.url));
  } catch (error) {
    console.warn("Velmora did not take the link:", error);
  }
});

// Chromium's Manifest V3 has no blocking request hook: a download the browser started is
// cancelled and erased only once Velmora has the link, so nothing is ever lost.
api.downloads.onCreated.addListener(async (item) => {
  await refreshConfig();
  const url = item.finalUrl || item.url;
  const fileName = fileNameOf(url, item.filename);
  if (!takes(url) || !matchesExtensions(fileName, config.extensions)) {
    return;
  }
  try {
    if (!(await handOver(url, item.referrer))) {
      return;
    }
    await api.downloads.cancel(item.id);
    await api.downloads.erase({ id: item.id });
    confirm(fileName);
  } catch (error) {
    console.warn("Velmora did not take the download:", error);
  }
});

api.runtime.onStartup.addListener(refreshConfig);
api.runtime.onInstalled.addListener(refreshConfig);
refreshConfig();
