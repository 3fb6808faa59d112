// Asks before a button or link that says data-confirm does what it says:
// "Cancel" leaves the page as it was.
document.addEventListener('click', (event) => {
  const el = event.target.closest('[data-confirm]');
  if (el && !window.confirm(el.getAttribute('data-confirm'))) {
    event.preventDefault();
    event.stopImmediatePropagation();
  }
});

// A button that says data-print prints the page (the packing slips).
document.addEventListener('click', (event) => {
  if (event.target.closest('[data-print]')) window.print();
});
