// The window's menu bar (File, Edit, View with print, find, back, forward
// and zoom), the Find box, and the right-click menu without the browser's
// items. Every action works on the page while the window is shown and does
// nothing while it is hidden.
#include <gdk/gdkkeysyms.h>

#include <memory>
#include <vector>

#include "desktop/internal/window_gtk.h"
#include "desktop/window_rules.h"

namespace kr::desktop::internal {

namespace {

// One keyboard shortcut: a GDK key value and the modifiers held with it. Zero modifiers means the
// bare key, as for F3 under Find Next.
struct Key {
  guint key;
  GdkModifierType mods;
};

// The page, while its window is shown; nothing while it is hidden.
WebKitWebView* shown(GtkWindow* window, WebKitWebView* view) {
  // Looked up at each call, since the window can be hidden and shown again after the menus are
  // built. Callers must test the result for null before using it as a view.
  return gtk_widget_get_visible(GTK_WIDGET(window)) ? view : nullptr;
}

// Returns the empty submenu, not the titled item on the bar, so the result is what add_item and
// add_separator append to.
GtkWidget* add_menu(GtkWidget* bar, const char* title) {
  GtkWidget* top = gtk_menu_item_new_with_label(title);
  GtkWidget* menu = gtk_menu_new();
  gtk_menu_item_set_submenu(GTK_MENU_ITEM(top), menu);
  gtk_menu_shell_append(GTK_MENU_SHELL(bar), top);
  return menu;
}

void add_separator(GtkWidget* menu) { gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new()); }

// An item whose keys work through `keys`; the first is the one shown. An
// item with `shown_key` only shows a key the page answers by itself.
void add_item(GtkWidget* menu, GtkAccelGroup* keys, const char* title, std::function<void()> fn,
              std::vector<Key> accels, std::optional<Key> shown_key = std::nullopt) {
  GtkWidget* item = gtk_menu_item_new_with_label(title);
  // The signal closure owns a heap copy of the function and deletes it when the handler goes away
  // with the item. Exceptions stop inside the handler because they must not unwind through GTK's C
  // frames.
  g_signal_connect_data(
      item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
        try {
          (*static_cast<std::function<void()>*>(data))();
        } catch (...) {
        }
      }),
      new std::function<void()>(std::move(fn)),
      [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
  // Order matters: only the first key is drawn beside the title, the rest work unseen. Find Next
  // passes Ctrl+G then F3, so the menu shows Ctrl+G and both keys trigger it.
  for (std::size_t i = 0; i < accels.size(); ++i)
    gtk_widget_add_accelerator(item, "activate", keys, accels[i].key, accels[i].mods,
                               i == 0 ? GTK_ACCEL_VISIBLE : GtkAccelFlags(0));
  if (shown_key) {
    // The cast holds because gtk_menu_item_new_with_label makes a GtkAccelLabel as the item's
    // child. Setting the key there only draws it; nothing is added to the accelerator group.
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(item));
    gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), shown_key->key, shown_key->mods);
  }
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
}

// The Find box: the words to look for, or nothing for Cancel or blanks.
std::optional<std::string> ask_find_text(GtkWindow* parent, const std::string& start) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons("Find on this page", parent,
                                                  GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                                  "Cancel", GTK_RESPONSE_CANCEL, "Find", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 12);
  gtk_box_set_spacing(GTK_BOX(area), 8);
  GtkWidget* label = gtk_label_new("Find on this page");
  gtk_widget_set_halign(label, GTK_ALIGN_START);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), start.c_str());
  gtk_widget_set_size_request(entry, 260, -1);
  // Works together with the default response set above: Enter in the entry activates the default
  // button, so it counts as Find.
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
  gtk_box_pack_start(GTK_BOX(area), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(entry);  // typing goes straight in
  // Runs a nested main loop until the box is answered, so other events are handled meanwhile and
  // the window's state may differ afterwards.
  gint answer = gtk_dialog_run(GTK_DIALOG(dialog));
  // Copied before the dialog is destroyed, because the returned text belongs to the entry.
  std::string text = gtk_entry_get_text(GTK_ENTRY(entry));
  gtk_widget_destroy(dialog);
  // Closing the box with Escape or from its title bar gives another response than Accept and so
  // counts as Cancel.
  if (answer != GTK_RESPONSE_ACCEPT) return std::nullopt;
  return find_words(text);
}

void find_next(WebKitWebView* view, const std::string& words) {
  if (!view) return;
  WebKitFindController* finder = webkit_web_view_get_find_controller(view);
  // Three states: empty while a search runs, then true or false, set by the two finder handlers
  // connected in make_menu_bar.
  hooks().found.reset();  // nothing while the search runs
  // Null until a first search has been made, hence the test before the comparison. Searching "cat"
  // starts a search, "cat" again steps to its next match, and "dog" then starts a new one.
  const gchar* current = webkit_find_controller_get_search_text(finder);
  if (current && words == current) {
    webkit_find_controller_search_next(finder);
  } else {
    webkit_find_controller_search(finder, words.c_str(),
                                  WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND, G_MAXUINT);
  }
}

void find(GtkWindow* window, WebKitWebView* view) {
  if (!shown(window, view)) return;
  auto words = ask_find_text(window, hooks().find.value_or(""));
  if (!words) return;  // the remembered words stay
  hooks().find = *words;
  // Asked again because the window may have been hidden while the box was open; find_next then
  // gets null and does nothing, though the new words are already remembered.
  find_next(shown(window, view), *words);
}

// A step of nothing is what Actual Size passes; next_zoom works out the new level from the present
// one and the step.
void zoom(WebKitWebView* view, std::optional<double> step) {
  if (!view) return;
  webkit_web_view_set_zoom_level(view, next_zoom(webkit_web_view_get_zoom_level(view), step));
}

// WebKit's stock right-click items, named as the trimming knows them. Items
// not listed have no name and stay.
struct StockName {
  WebKitContextMenuAction stock;
  const char* identifier;
  const char* action;
};
// Each stock action appears once, but video and audio items share names, so the trimming sees both
// as "OpenMediaInNewWindow" or "DownloadMedia" and cannot tell them apart.
constexpr StockName kStockNames[] = {
    {WEBKIT_CONTEXT_MENU_ACTION_RELOAD, "Reload", "reload:"},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, "GoBack", "goBack:"},
    {WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, "GoForward", "goForward:"},
    {WEBKIT_CONTEXT_MENU_ACTION_STOP, "Stop", "stopLoading:"},
    {WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT, "InspectElement", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK, "OpenLink", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_LINK_IN_NEW_WINDOW, "OpenLinkInNewWindow", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_FRAME_IN_NEW_WINDOW, "OpenFrameInNewWindow", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_IMAGE_IN_NEW_WINDOW, "OpenImageInNewWindow", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_VIDEO_IN_NEW_WINDOW, "OpenMediaInNewWindow", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_OPEN_AUDIO_IN_NEW_WINDOW, "OpenMediaInNewWindow", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_LINK_TO_DISK, "DownloadLinkedFile", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_IMAGE_TO_DISK, "DownloadImage", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_VIDEO_TO_DISK, "DownloadMedia", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_DOWNLOAD_AUDIO_TO_DISK, "DownloadMedia", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD, "CopyLink", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD, "CopyImage", ""},
    {WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD, "CopyImageURL", ""},
};

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*, gpointer) {
  try {
    // Two parallel lists: the same index means the same menu item in both, which is how the answer
    // of trim_context_menu is matched back to items. Both must be filled in step.
    std::vector<WebKitContextMenuItem*> items;
    std::vector<MenuEntry> entries;
    for (GList* l = webkit_context_menu_get_items(menu); l; l = l->next) {
      auto* item = static_cast<WebKitContextMenuItem*>(l->data);
      MenuEntry e;
      e.separator = webkit_context_menu_item_is_separator(item);
      WebKitContextMenuAction stock = webkit_context_menu_item_get_stock_action(item);
      for (const auto& n : kStockNames) {
        if (n.stock != stock) continue;
        e.identifier = n.identifier;
        e.action = n.action;
      }
      items.push_back(item);
      entries.push_back(e);
    }
    // Everything goes unless its index is returned. With five entries and an answer of 0 and 2,
    // items 1, 3 and 4 are removed. Indexes must be below the item count, as the access is
    // unchecked.
    std::vector<bool> keep(items.size(), false);
    for (std::size_t i : trim_context_menu(entries)) keep[i] = true;
    // Removal waits until the walk above is over, since it changes the list being walked. Going by
    // saved pointers keeps the indexes right while the menu shrinks.
    for (std::size_t i = 0; i < items.size(); ++i)
      if (!keep[i]) webkit_context_menu_remove(menu, items[i]);
    return webkit_context_menu_get_n_items(menu) == 0;  // TRUE: nothing left, no menu
  } catch (...) {
    return FALSE;
  }
}

}  // namespace

// Builds the bar, registers its keys on the window and hooks up the find results; the caller packs
// the returned bar. Call it once per view, as window_fixes does with its mark: a second call would
// add the keys and finder handlers again. The actions keep plain pointers to window and view, so
// both must outlive the items.
GtkWidget* make_menu_bar(GtkWindow* window, WebKitWebView* view) {
  GtkAccelGroup* keys = gtk_accel_group_new();
  gtk_window_add_accel_group(window, keys);
  g_object_unref(keys);  // the window holds it
  constexpr auto ctrl = GDK_CONTROL_MASK;
  constexpr auto alt = GDK_MOD1_MASK;
  constexpr auto none = GdkModifierType(0);
  auto page = [window, view] { return shown(window, view); };

  GtkWidget* bar = gtk_menu_bar_new();
  GtkWidget* file = add_menu(bar, "File");
  add_item(file, keys, "Print\u2026",
           [page] {
             // The length of -1 means the script ends at its null byte. No callback is given, so
             // the script's result is dropped.
             if (WebKitWebView* v = page())
               webkit_web_view_evaluate_javascript(v, "window.print()", -1, nullptr, nullptr, nullptr, nullptr,
                                                   nullptr);
           },
           {{GDK_KEY_p, ctrl}});
  add_item(file, keys, "Quit",
           [window] {
             // Unlike the page actions, Quit also works without a visible window. The hook runs
             // first, and destroying the window raises no delete-event, as a close request would.
             if (hooks().quit) hooks().quit();
             gtk_widget_destroy(GTK_WIDGET(window));
           },
           {{GDK_KEY_q, ctrl}});

  GtkWidget* edit = add_menu(bar, "Edit");
  struct Editing {
    const char* title;
    const char* command;
    guint key;
  } editing[] = {{"Cut", WEBKIT_EDITING_COMMAND_CUT, GDK_KEY_x},
                 {"Copy", WEBKIT_EDITING_COMMAND_COPY, GDK_KEY_c},
                 {"Paste", WEBKIT_EDITING_COMMAND_PASTE, GDK_KEY_v},
                 {"Select All", WEBKIT_EDITING_COMMAND_SELECT_ALL, GDK_KEY_a}};
  for (const auto& e : editing) {
    // The page answers these keys itself; the menu only shows them.
    std::string command = e.command;
    // No working keys are passed, only the shown one. A GTK window tries its accelerators before
    // the focused widget, so a registered Ctrl+C would be taken before the page got it.
    add_item(
        edit, keys, e.title,
        [page, command] {
          if (WebKitWebView* v = page()) webkit_web_view_execute_editing_command(v, command.c_str());
        },
        {}, Key{e.key, ctrl});
  }
  add_separator(edit);
  add_item(edit, keys, "Find\u2026", [window, view] { find(window, view); }, {{GDK_KEY_f, ctrl}});
  add_item(edit, keys, "Find Next",
           [window, view] {
             if (!shown(window, view)) return;
             // With no remembered words there is nothing to repeat, so F3 opens the Find box;
             // after a search for "cat" it goes straight to the next match.
             if (hooks().find && !hooks().find->empty())
               find_next(view, *hooks().find);
             else
               find(window, view);
           },
           {{GDK_KEY_g, ctrl}, {GDK_KEY_F3, none}});

  GtkWidget* viewing = add_menu(bar, "View");
  add_item(viewing, keys, "Back",
           [page] {
             if (WebKitWebView* v = page(); v && webkit_web_view_can_go_back(v)) webkit_web_view_go_back(v);
           },
           {{GDK_KEY_Left, alt}, {GDK_KEY_bracketleft, ctrl}});
  add_item(viewing, keys, "Forward",
           [page] {
             if (WebKitWebView* v = page(); v && webkit_web_view_can_go_forward(v)) webkit_web_view_go_forward(v);
           },
           {{GDK_KEY_Right, alt}, {GDK_KEY_bracketright, ctrl}});
  add_separator(viewing);
  // On layouts where plus is Shift and the equals key, the first entry lets Ctrl with that key
  // zoom in without Shift.
  add_item(viewing, keys, "Zoom In", [page] { zoom(page(), ZOOM_IN); },
           {{GDK_KEY_equal, ctrl}, {GDK_KEY_plus, ctrl}, {GDK_KEY_KP_Add, ctrl}});
  add_item(viewing, keys, "Zoom Out", [page] { zoom(page(), ZOOM_OUT); },
           {{GDK_KEY_minus, ctrl}, {GDK_KEY_KP_Subtract, ctrl}});
  add_item(viewing, keys, "Actual Size", [page] { zoom(page(), std::nullopt); }, {{GDK_KEY_0, ctrl}});

  WebKitFindController* finder = webkit_web_view_get_find_controller(view);
  // Search results arrive later through these signals, not from the search call. The view is
  // passed to the second handler so that it can ring the bell on a miss.
  g_signal_connect(finder, "found-text",
                   G_CALLBACK(+[](WebKitFindController*, guint, gpointer) { hooks().found = true; }), nullptr);
  g_signal_connect(finder, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, gpointer v) {
                     hooks().found = false;
                     gtk_widget_error_bell(GTK_WIDGET(v));
                   }),
                   view);
  return bar;
}

void connect_context_menu(WebKitWebView* view) {
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
}

}  // namespace kr::desktop::internal
