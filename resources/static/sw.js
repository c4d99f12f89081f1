// Service worker: keeps one offline page and shows it when a page cannot be reached.
// Only navigations are handled; static files, the event stream and scripts go straight to the
// network. Bump the cache name whenever offline.html changes, so activation evicts the old copy.
const CACHE = "kamvoral-offline-v2";
const OFFLINE_URL = "/static/offline.html";

self.addEventListener("install", (event) => {
  event.waitUntil(
    caches
      .open(CACHE)
      .then((cache) => cache.add(new Request(OFFLINE_URL, { cache: "reload" })))
      .then(() => self.skipWaiting()),
  );
});

self.addEventListener("activate", (event) => {
  event.waitUntil(
    (async () => {
      if (self.registration.navigationPreload) {
        await self.registration.navigationPreload.enable();
      }
      const names = await caches.keys();
      await Promise.all(names.filter((name) => name !== CACHE).map((name) => caches.delete(name)));
      await self.clients.claim();
    })(),
  );
});

async function offlineAnswer() {
  const cache = await caches.open(CACHE);
  const cached = await cache.match(OFFLINE_URL);
  if (cached) return cached;
  return new Response("<h1>Offline</h1>", {
    headers: { "Content-Type": "text/html; charset=utf-8" },
  });
}

self.addEventListener("fetch", (event) => {
  const request = event.request;
  if (request.method !== "GET" || request.mode !== "navigate") return;
  event.respondWith(
    (async () => {
      try {
        const preloaded = await event.preloadResponse;
        if (preloaded) return preloaded;
        // An error status from the server is passed on as it came; only a failed fetch
        // (no connection) falls back to the offline page.
        return await fetch(request);
      } catch (err) {
        return offlineAnswer();
      }
    })(),
  );
});
