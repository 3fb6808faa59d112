// The still-reading page asks for its own address again every few seconds
// (the element with data-reload-seconds says how many) until the reading is
// done and the address answers with the form instead.
(() => {
  const el = document.querySelector('[data-reload-seconds]');
  if (!el) return;
  const seconds = Number(el.dataset.reloadSeconds) || 5;
  setTimeout(() => window.location.replace(window.location.href), seconds * 1000);
})();
