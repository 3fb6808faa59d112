// The Email tab: picking a provider fills in its server, port and security
// and shows its tip; the fields stay editable.
(function () {
  'use strict';
  var pick = document.querySelector('[data-email-presets]');
  if (!pick) return;
  pick.addEventListener('change', function () {
    var o = pick.options[pick.selectedIndex];
    if (!o.value) return;
    document.getElementById('f-host').value = o.dataset.host;
    document.getElementById('f-port').value = o.dataset.port;
    document.getElementById('f-security').value = o.dataset.security;
    document.getElementById('email-preset-tip').textContent = o.dataset.tip || '';
  });
})();
