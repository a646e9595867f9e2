// Real desktop round trips: the GTK clipboard with the password-manager hint,
// a message box answered from a worker, a file chooser in the interface
// language, and a notice received by a notification service on the session bus. Run under xvfb-run inside
// dbus-run-session.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "orv_i18n/message.hpp"

#include "varnhelm_shell/clipboard.hpp"
#include "varnhelm_shell/gtk_desktop.hpp"
#include "varnhelm_shell/message_box.hpp"
#include "varnhelm_shell/notify.hpp"

namespace {

using namespace varnhelm::shell;

// Spins the main loop until the condition holds or two seconds pass.
template <class F>
bool spin_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(2)) {
  // A steady clock keeps the deadline right if the system time changes. Each iteration is
  // non-blocking, so the deadline is checked even when no event arrives.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  // Asked once more after the loop, so a condition met by the last iteration still counts. `done`
  // therefore runs again after it has succeeded and must tolerate that.
  return done();
}

// Tells whether the clipboard's current owner offers a format of this name. When no targets can be
// had the call fails and the answer is false. Each atom name is a fresh string and is freed in the
// loop, and the array is freed after it.
bool has_target(const char* name) {
  GdkAtom* targets = nullptr;
  gint n = 0;
  bool found = false;
  if (gtk_clipboard_wait_for_targets(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), &targets, &n)) {
    for (gint i = 0; i < n; ++i) {
      gchar* t = gdk_atom_name(targets[i]);
      found = found || std::string_view(t) == name;
      g_free(t);
    }
    g_free(targets);
  }
  return found;
}

TEST(Clipboard, TerminalTextAndSecretsRoundTripFromAWorker) {
  auto clip = std::make_shared<Clip>();
  std::atomic<int> step{0};
  std::string read_back;
  std::thread worker([&] {
    ASSERT_TRUE(clip->write("ls -la ~/한글"));
    auto r = clip->read();
    ASSERT_TRUE(r);
    read_back = *r;
    // Set last, after `read_back` is written, so seeing 1 on the main thread means the text is
    // complete.
    step = 1;
  });
  ASSERT_TRUE(spin_until([&] { return step == 1; }));
  worker.join();
  EXPECT_EQ(read_back, "ls -la ~/한글");
  // Checked before the secret is written: ordinary text must not carry the hint, which shows that
  // the later hit comes from SecretClip.
  EXPECT_FALSE(has_target("x-kde-passwordManagerHint"));

  SecretClip secret(clip);
  ASSERT_TRUE(secret.write("hunter2"));
  EXPECT_TRUE(has_target("x-kde-passwordManagerHint"));
  // Reads the hint's content as well as its presence, because clipboard managers look at the
  // value. The returned selection is owned here and freed below.
  GtkSelectionData* hint = gtk_clipboard_wait_for_contents(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                                                           gdk_atom_intern("x-kde-passwordManagerHint", FALSE));
  ASSERT_NE(hint, nullptr);
  gint len = 0;
  const guchar* data = gtk_selection_data_get_data_with_length(hint, &len);
  // Built from pointer and length, so extra bytes such as a trailing zero would make the
  // comparison fail.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(len)), "secret");
  gtk_selection_data_free(hint);
  auto again = secret.read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->view(), "hunter2");
  ASSERT_TRUE(secret.clear());
  // After clearing, the two readers differ: the secret reader reports failure, while the plain one
  // succeeds with an empty string.
  EXPECT_FALSE(secret.read());
  EXPECT_EQ(clip->read().value(), "");
}

// The visible message dialog, or null.
GtkWidget* shown_box() {
  // The caller owns the list but not the windows in it, so only the list is freed.
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    auto* widget = static_cast<GtkWidget*>(it->data);
    if (GTK_IS_MESSAGE_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(all);
  return found;
}

TEST(MessageBox, AWorkerGetsTheChosenLabelOrNothingWhenTheBoxIsClosed) {
  // Held while spinning, as the running main loop holds it: the worker then
  // hands the box to this thread.
  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  // Response ids are indexes into `buttons`: 0 is "Cancel" and 1 is "Run". Closing the window
  // gives GTK's negative delete-event id, which matches no button and must come back as nullopt.
  for (const auto& [response, expected] : {std::pair{1, std::optional<std::string>("Run")},
                                           std::pair{0, std::optional<std::string>("Cancel")},
                                           std::pair{static_cast<int>(GTK_RESPONSE_DELETE_EVENT),
                                                     std::optional<std::string>()}}) {
    SCOPED_TRACE(response);
    // A plain variable is enough: the worker writes it before it ends, and this thread reads it
    // only after the join.
    std::optional<std::string> answer;
    std::atomic<bool> back{false};
    std::thread worker([&] {
      MessageBox box;
      box.level = BoxLevel::Warning;
      box.title = "Varnhelm";
      box.text = "Run this program?";
      box.detail = "/usr/bin/true";
      box.buttons = {"Cancel", "Run"};
      answer = show_message_box(box);
      back = true;
    });
    GtkWidget* box = nullptr;
    // EXPECT and not ASSERT while the worker is alive: an early return would destroy a joinable
    // std::thread, which terminates the process, and would leave the context held.
    EXPECT_TRUE(spin_until([&] { return (box = shown_box()) != nullptr; }));
    if (box != nullptr) {
      EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(box)), "Varnhelm");
      EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(box)));
      // Sends the same response signal as a click on the button, without needing real input
      // events.
      gtk_dialog_response(GTK_DIALOG(box), response);
    }
    // The main loop has to keep turning until the worker is back. Joining at once would block this
    // thread while the worker may still need it.
    EXPECT_TRUE(spin_until([&] { return back.load(); }));
    worker.join();
    EXPECT_EQ(answer, expected);
    // The box must be gone before the next round, or shown_box() could pick up the old one.
    EXPECT_EQ(shown_box(), nullptr);
  }
  g_main_context_release(context);
}

// The visible file chooser, or null.
GtkWidget* shown_chooser() {
  GList* all = gtk_window_list_toplevels();
  GtkWidget* found = nullptr;
  for (GList* it = all; it != nullptr; it = it->next) {
    auto* widget = static_cast<GtkWidget*>(it->data);
    // Matches GTK's own chooser dialog. If several were visible, the last in the list would be
    // returned.
    if (GTK_IS_FILE_CHOOSER_DIALOG(widget) && gtk_widget_get_visible(widget)) found = widget;
  }
  g_list_free(all);
  return found;
}

// Labels come back with their mnemonic underscore, as in "_Open". A missing button gives "", so
// the comparison fails with a readable message and not a crash.
std::string button_label(GtkWidget* dialog, int response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response);
  const char* label = button != nullptr ? gtk_button_get_label(GTK_BUTTON(button)) : nullptr;
  return label != nullptr ? label : "";
}

TEST(FileChooser, ItsButtonsAreInTheInterfaceLanguageAndReturnAcceptsTheChoice) {
  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  // The process id keeps runs at the same time out of each other's folder.
  const auto dir = std::filesystem::temp_directory_path() / ("varnhelm-chooser-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The temporary stream closes at the end of this statement, so the file is complete on disk
  // before a chooser lists it.
  std::ofstream(dir / "config") << "Host web\n";
  auto desktop = gtk_desktop([](std::string_view) -> void* { return nullptr; });
  struct Case {
    std::string_view language;
    ChooserKind kind;
    std::string accept;
    std::string cancel;
    std::filesystem::path chosen;
  };
  // The open cases choose a file that exists, while the save case names one that doesn't exist
  // yet. Korean labels put the mnemonic in brackets after the word.
  for (const Case& c : {Case{"ko", ChooserKind::OpenFile, "열기(_O)", "취소(_C)", dir / "config"},
                        Case{"ko", ChooserKind::Save, "저장(_S)", "취소(_C)", dir / "out.json"},
                        Case{"en", ChooserKind::OpenFile, "_Open", "_Cancel", dir / "config"}}) {
    SCOPED_TRACE(std::string(c.language) + " " + c.accept);
    // Set before the worker starts, so the chooser is built with this language.
    orv_i18n::set_language(c.language);
    std::optional<std::vector<std::filesystem::path>> chosen;
    std::atomic<bool> back{false};
    std::thread worker([&] {
      ChooserRequest request;
      request.kind = c.kind;
      request.title = "Varnhelm";
      request.start_dir = dir;
      // Gives the dialog a name to accept, so the save case needs no selection: the result is
      // `dir` joined with "out.json".
      if (c.kind == ChooserKind::Save) request.file_name = "out.json";
      chosen = desktop->choose(request);
      back = true;
    });
    GtkWidget* chooser = nullptr;
    EXPECT_TRUE(spin_until([&] { return (chooser = shown_chooser()) != nullptr; }, std::chrono::seconds(10)));
    if (chooser != nullptr) {
      EXPECT_EQ(button_label(chooser, GTK_RESPONSE_ACCEPT), c.accept);
      EXPECT_EQ(button_label(chooser, GTK_RESPONSE_CANCEL), c.cancel);
      // Return in the chooser activates its default: the accept button, with what is chosen.
      if (c.kind != ChooserKind::Save) {
        auto* files = GTK_FILE_CHOOSER(chooser);
        // The chooser loads its folder in the background, so a single selection may come too
        // early. It is repeated on each turn until the chooser reports the same path back. The
        // returned name is a new string and may be null.
        EXPECT_TRUE(spin_until([&] {
          gtk_file_chooser_select_filename(files, c.chosen.c_str());
          char* name = gtk_file_chooser_get_filename(files);
          const bool picked = name != nullptr && c.chosen == name;
          g_free(name);
          return picked;
        }, std::chrono::seconds(10)));
      }
      // Fails when the dialog has no default button or the button can't be activated, so this also
      // checks that accept is the default.
      EXPECT_TRUE(gtk_window_activate_default(GTK_WINDOW(chooser)));
    }
    const bool accepted = spin_until([&] { return back.load(); }, std::chrono::seconds(10));
    EXPECT_TRUE(accepted);
    // If accepting didn't end the dialog, cancel it so that the worker can return. Otherwise the
    // join below would wait for a dialog nobody answers.
    if (!accepted && chooser != nullptr) {
      gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
      spin_until([&] { return back.load(); });
    }
    worker.join();
    EXPECT_EQ(chosen, std::optional(std::vector{c.chosen}));
  }
  g_main_context_release(context);
  std::filesystem::remove_all(dir);
}

// Whether `widget` or anything inside it, its own parts included, is a label reading `text`.
bool holds_label(GtkWidget* widget, const char* text) {
  if (GTK_IS_LABEL(widget) && g_strcmp0(gtk_label_get_text(GTK_LABEL(widget)), text) == 0) return true;
  // A widget that is neither a matching label nor a container has nothing further to search.
  if (!GTK_IS_CONTAINER(widget)) return false;
  struct Search {
    const char* text;
    bool found = false;
  } search{text};
  // The forall variant also visits a container's internal children, which the foreach variant
  // leaves out. The plus sign turns the lambda into a plain function pointer. It can't capture, so
  // the search state goes through the data pointer.
  gtk_container_forall(GTK_CONTAINER(widget), +[](GtkWidget* child, gpointer data) {
    auto* s = static_cast<Search*>(data);
    // The walk can't be stopped early, so once the text is found the remaining children are passed
    // over without descending.
    if (!s->found) s->found = holds_label(child, s->text);
  }, &search);
  return search.found;
}

// GTK's own words in the chooser follow the interface, not the system
// (English here), while it is open; gettext is back to the system's after.
TEST(FileChooser, ItsPlacesAreInTheInterfaceLanguage) {
  // The Korean text expected below comes from this catalogue, so without it there is nothing to
  // compare.
  if (!std::filesystem::exists("/usr/share/locale/ko/LC_MESSAGES/gtk30.mo")) GTEST_SKIP() << "no Korean GTK catalogue";
  GMainContext* context = g_main_context_default();
  ASSERT_TRUE(g_main_context_acquire(context));
  const auto locales = std::filesystem::temp_directory_path() / ("varnhelm-locales-" + std::to_string(::getpid()));
  std::filesystem::create_directories(locales);
  // Compiles a Korean locale into a private folder, so the test needs neither an installed one nor
  // the right to write to system folders.
  const std::string build = "localedef -i ko_KR -f UTF-8 '" + (locales / "ko_KR.UTF-8").string() + "' >/dev/null 2>&1";
  if (std::system(build.c_str()) != 0) {
    // The skip returns from the test, so the context has to be released first or it would stay
    // held for later tests.
    g_main_context_release(context);
    GTEST_SKIP() << "no Korean locale can be built";
  }
  ::setenv("LOCPATH", locales.c_str(), 1);
  ::unsetenv("LANGUAGE");
  // By now LOCPATH points the C library at the locale just built, and LANGUAGE is gone because
  // gettext prefers it to the locale and it could override Korean.
  auto desktop = gtk_desktop([](std::string_view) -> void* { return nullptr; });
  orv_i18n::set_language("ko");
  std::atomic<bool> back{false};
  std::thread worker([&] {
    ChooserRequest request;
    request.kind = ChooserKind::Folder;
    request.title = "Varnhelm";
    (void)desktop->choose(request);
    back = true;
  });
  GtkWidget* chooser = nullptr;
  EXPECT_TRUE(spin_until([&] { return (chooser = shown_chooser()) != nullptr; }, std::chrono::seconds(10)));
  if (chooser != nullptr) {
    // The sidebar's labels may appear after the dialog does, hence the wait. The English text is
    // checked only after the Korean one has been found.
    EXPECT_TRUE(spin_until([&] { return holds_label(chooser, "다른 위치"); }, std::chrono::seconds(10)));
    EXPECT_FALSE(holds_label(chooser, "Other Locations"));
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
  }
  EXPECT_TRUE(spin_until([&] { return back.load(); }, std::chrono::seconds(10)));
  worker.join();
  // gettext returns the message itself when it has no translation, so plain English here shows
  // that the switch to Korean was undone once the chooser closed.
  EXPECT_STREQ(g_dgettext("gtk30", "Other Locations"), "Other Locations");
  // The language and LOCPATH belong to the whole process, so they are put back for later tests,
  // and the locale folder is removed only after nothing points to it.
  orv_i18n::set_language("en");
  ::unsetenv("LOCPATH");
  std::filesystem::remove_all(locales);
  g_main_context_release(context);
}

// A notification service on the test's own session bus.
struct NoticeServer {
  // Guards `received`, which on_call() fills and the test reads.
  std::mutex mu;
  std::vector<std::pair<std::string, std::string>> received;  // summary, body
  GDBusConnection* bus = nullptr;  // held: the name lives as long as the connection
  guint registration = 0;

  ~NoticeServer() {
    if (bus) g_object_unref(bus);
  }

  // Static because GDBus takes a C function pointer. The server itself arrives as `user`, the
  // pointer passed at registration.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* call, gpointer user) {
    auto* self = static_cast<NoticeServer*>(user);
    const std::string_view m = method;
    if (m == "Notify") {
      const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
      guint32 replaces = 0;
      // The "&s" format borrows the string from `params`, so nothing is freed here, and the texts
      // are copied into `received` before the call ends. Actions, hints and the timeout are left
      // unread.
      g_variant_get_child(params, 0, "&s", &app);
      g_variant_get_child(params, 1, "u", &replaces);
      g_variant_get_child(params, 2, "&s", &icon);
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      {
        std::lock_guard lock(self->mu);
        self->received.emplace_back(summary, body);
      }
      // Each notice gets the id 1. A call has to be answered, or its sender would wait until its
      // own timeout.
      g_dbus_method_invocation_return_value(call, g_variant_new("(u)", 1u));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(call, g_variant_new("(ssss)", "test", "test", "1", "1.2"));
    } else if (m == "GetCapabilities") {
      // Advertises that bodies are read as markup, which is why a notice must arrive escaped.
      const gchar* caps[] = {"body", "body-markup", nullptr};
      g_dbus_method_invocation_return_value(call, g_variant_new("(^as)", caps));
    } else {
      // Reached by CloseNotification, which has no output arguments, so an empty reply is correct.
      g_dbus_method_invocation_return_value(call, nullptr);
    }
  }

  bool start() {
    // GDBus checks incoming calls against this description before on_call() runs, so the positions
    // and types read there must match it: Notify takes eight arguments and returns one unsigned
    // id.
    static const char* xml =
        "<node><interface name='org.freedesktop.Notifications'>"
        "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
        "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
        "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
        "<arg type='u' direction='out'/></method>"
        "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
        "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
        "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
        "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
        "</interface></node>";
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable{on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so a client that can find the name
    // also finds something to answer it.
    registration = g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0],
                                                     &vtable, this, nullptr, nullptr);
    // The connection keeps its own reference to the interface description, so this one can be
    // dropped.
    g_dbus_node_info_unref(info);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.Notifications", 4u), nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
        nullptr);
    if (reply) g_variant_unref(reply);
    return registration != 0 && reply != nullptr;
  }
};

TEST(Notifications, ATerminalNoticeReachesTheServiceWithItsMarkupEscaped) {
  NoticeServer server;
  ASSERT_TRUE(server.start());
  OsNotifier notifier;
  notifier.notify_terminal("build <done> & \"ok\"");
  // Sent straight after the first and expected not to arrive: the test requires exactly one
  // received notice.
  notifier.notify("Other", "ignored");
  ASSERT_TRUE(spin_until([&] {
    // Locked inside the predicate so that the mutex is free while the loop runs. Holding it across
    // an iteration would block on_call() on this same mutex.
    std::lock_guard lock(server.mu);
    return !server.received.empty();
  }));
  // Give a wrongly sent second notice the chance to arrive.
  spin_until([] { return false; }, std::chrono::milliseconds(300));
  std::lock_guard lock(server.mu);
  ASSERT_EQ(server.received.size(), 1u);
  // notify_terminal() is given only a body, so the summary is the fixed application name. In the
  // body, double quotes are escaped as well as brackets and ampersands.
  EXPECT_EQ(server.received[0].first, "Varnhelm");
  EXPECT_EQ(server.received[0].second, "build &lt;done&gt; &amp; &quot;ok&quot;");
}

}  // namespace

// GoogleTest takes its own flags out of `argv` before GTK sees the rest. The checking form of
// GTK's init returns false without a display instead of ending the process, so the run can say why
// it failed and return 1.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  return RUN_ALL_TESTS();
}
