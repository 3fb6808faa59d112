// The printable document's Print button.
document.addEventListener("DOMContentLoaded", function () {
  var b = document.getElementById("print-doc");
  if (b) b.addEventListener("click", function () { window.print(); });
});
