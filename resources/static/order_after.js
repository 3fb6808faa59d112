// The order page after the sale.
//
// Packing photos: each chosen photo is shrunk in the browser (about 1600
// pixels on its longer side, JPEG, which also drops its location data)
// and the lot is posted with the form's own code; the page then opens the
// address the server answers with. Without this script the form posts the
// originals as it is.
(function () {
  "use strict";
  var MAX_SIDE = 1600;
  var QUALITY = 0.82;

  function shrink(file) {
    return new Promise(function (resolve) {
      if (!/^image\/(jpeg|png|webp)$/.test(file.type) || !window.createImageBitmap) return resolve(file);
      createImageBitmap(file).then(function (bmp) {
        var scale = Math.min(1, MAX_SIDE / Math.max(bmp.width, bmp.height));
        var canvas = document.createElement("canvas");
        canvas.width = Math.round(bmp.width * scale);
        canvas.height = Math.round(bmp.height * scale);
        canvas.getContext("2d").drawImage(bmp, 0, 0, canvas.width, canvas.height);
        canvas.toBlob(function (blob) {
          if (!blob) return resolve(file);
          var name = file.name.replace(/\.[^.]*$/, "") + ".jpg";
          resolve(new File([blob], name, { type: "image/jpeg" }));
        }, "image/jpeg", QUALITY);
      }, function () { resolve(file); });
    });
  }

  document.addEventListener("submit", function (ev) {
    var form = ev.target;
    if (!form.hasAttribute || !form.hasAttribute("data-shrink-photos") || !window.fetch || !window.FormData) return;
    var input = form.querySelector('input[type="file"][name="photo"]');
    if (!input || !input.files || !input.files.length) return;
    ev.preventDefault();
    var button = form.querySelector('button[type="submit"]');
    if (button) button.disabled = true;
    Promise.all(Array.prototype.map.call(input.files, shrink)).then(function (files) {
      var data = new FormData(form);
      data.delete("photo");
      files.forEach(function (f) { data.append("photo", f, f.name); });
      return fetch(form.action, {
        method: "POST",
        body: data,
        credentials: "same-origin",
        headers: { "X-Requested-With": "fetch" }
      });
    }).then(function (r) { return r.json(); }).then(function (answer) {
      window.location.assign(answer.next);
    }).catch(function () {
      if (button) button.disabled = false;
      form.submit();
    });
  });
})();

// The shipped email opened in the person's own program: the order notes it
// (the form beside the link posts the same note without this script).
document.addEventListener("click", function (ev) {
  var link = ev.target.closest && ev.target.closest("a[data-tracking-note]");
  if (!link || !window.fetch) return;
  var form = document.getElementById(link.getAttribute("data-tracking-note"));
  if (!form) return;
  fetch(form.action, {
    method: "POST",
    body: new FormData(form),
    credentials: "same-origin",
    headers: { "X-Requested-With": "fetch" }
  }).catch(function () {});
});
