// The add-line form's quantity says what it counts: kits of the product's
// size or vials, following the product chosen and Sold as, so that "3" on a
// product sold by the kit can't be read as three vials. The kits come from
// the page (#line-kits: SKU -> {sell, size}); labels are written as text.
(() => {
  const data = document.getElementById('line-kits');
  const box = document.querySelector('input[data-units]');
  if (!data || !box) return;
  let kits = {};
  try {
    kits = JSON.parse(data.textContent) || {};
  } catch (e) {
    return;
  }
  const product = document.getElementById(box.dataset.units);
  const unit = document.getElementById(box.dataset.unitChoice);
  const label = document.querySelector('label[for="' + box.id + '"]');
  if (!product || !label) return;

  function show() {
    const kit = kits[product.value];
    const chosen = unit ? unit.value : '';
    const inKits = kit && (chosen === 'kit' ? kit.sell !== 'vial' : chosen === '' && kit.sell === 'kit');
    label.textContent = inKits ? 'Quantity in kits of ' + kit.size + ' vials' : 'Quantity in vials';
  }
  product.addEventListener('change', show);
  if (unit) unit.addEventListener('change', show);
  show();
})();
