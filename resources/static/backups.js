// The Backups page's "Choose folder…" button: asks the program to open the
// computer's own folder dialog and puts the folder chosen into the folder
// field. Without a window to open it in (a browser, a phone, a server) the
// answer says so and the note asks for the path to be typed. Without this
// script the button's form would show the bare answer, so it only runs
// where fetch is there.
(() => {
  const form = document.getElementById('pick-folder');
  if (!form || !window.fetch) return;
  const field = document.getElementById(form.dataset.fills);
  const note = document.getElementById('pick-folder-note');
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    note.textContent = '';
    try {
      const got = await window.krPostForm(form);
      if (!got.available) {
        note.textContent = 'No folder dialog is available here: type the folder\u2019s full path instead.';
        if (field) field.focus();
      } else if (got.folder && field) {
        field.value = got.folder;
        field.focus();
      }
    } catch (e) {
      note.textContent = 'The folder dialog didn\u2019t answer: type the folder\u2019s full path instead.';
    }
  });
})();
