#include "shell/app.h"

#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "shell/boxes.h"
#include "shell/dialog_view.h"
#include "shell/driver.h"
#include "shell/keys.h"
#include "shell/widgets.h"

namespace galmin::shell {
namespace {

using finalcut::FKey;
using finalcut::FWidget;

bool IsAltX(FKey key) { return key == FKey::Meta_x || key == FKey::Meta_X; }

void Quit() { finalcut::FApplication::getApplicationObject()->quit(); }

// Alt-X, typed or clicked: a command of the open dialog, else the end.
void ExitCommand() {
  if (DialogView* dialog = OpenDialog()) {
    dialog->Command(cmQuit);
  } else {
    Quit();
  }
}

// FINAL CUT gives the focus back to the window that had it before the menu
// bar; the desktop is no window, so the focus stayed on a menu item (a
// hidden one after a dropped menu) and the keys after Esc still chose from
// the menu. Left, the bar has nothing selected and nothing focused: the
// next keys act on the desktop.
void LeaveMenus(finalcut::FMenuBar& bar) {
  FWidget* focus = FWidget::getFocusWidget();
  if (focus && focus->isInstanceOf("FMenuItem")) {
    focus->unsetFocus();
    FWidget::setFocusWidget(nullptr);
  }
  bar.resetMenu();
  bar.redraw();
}

class TMenuBar final : public finalcut::FMenuBar {
 public:
  explicit TMenuBar(FWidget* parent) : FMenuBar{parent} {}
  void onKeyPress(finalcut::FKeyEvent* ev) override {
    FMenuBar::onKeyPress(ev);
    if (isEscapeKey(ev->key())) LeaveMenus(*this);
  }
};

// A pulled-down menu takes every key: Alt-X must still end the program.
class TMenu final : public finalcut::FMenu {
 public:
  TMenu(const finalcut::FString& caption, TMenuBar* bar) : FMenu{finalcut::FString{caption}, bar}, bar_(*bar) {}
  void onKeyPress(finalcut::FKeyEvent* ev) override {
    if (IsAltX(ev->key())) {
      ev->accept();
      Quit();
      return;
    }
    FMenu::onKeyPress(ev);
    if (isEscapeKey(ev->key())) LeaveMenus(bar_);
  }

 private:
  TMenuBar& bar_;
};

// "Alt-X Exit" on the bottom row, drawn as stored (FINAL CUT would name
// the key "Meta+X"); a click on it is Alt-X, inside a dialog too.
class StatusLine final : public finalcut::FWidget {
 public:
  explicit StatusLine(finalcut::FWidget* parent) : FWidget{parent} { unsetFocusable(); }
  void draw() override {
    const auto& colors = getColorTheme();
    print() << finalcut::FPoint{1, 1};
    setColor(colors->statusbar_hotkey_fg, colors->statusbar_hotkey_bg);
    print(L" Alt-X");
    setColor(colors->statusbar_fg, colors->statusbar_bg);
    print(L" Exit");
    if (getWidth() > 11) print(finalcut::FString{getWidth() - 11, L' '});
  }
  void onMouseDown(finalcut::FMouseEvent* ev) override {
    if (ev->getButton() == finalcut::MouseButton::Left && ev->getX() <= 11) ExitCommand();
  }
};

}  // namespace

// Over everything while the terminal is too small for the dialogs.
class SizeNotice final : public finalcut::FWindow {
 public:
  explicit SizeNotice(FWidget* parent) : FWindow{parent} {
    setAlwaysOnTop();
    unsetFocusable();
    hide();
  }
  // Shown whole screen, or hidden, for the terminal's size now.
  void Follow() {
    if (ScreenHoldsDialogs()) {
      if (isShown()) hide();
      return;
    }
    setGeometry(finalcut::FPoint{1, 1}, finalcut::FSize{getDesktopWidth(), getDesktopHeight()}, false);
    show();
    raiseWindow();
    redraw();
  }

 private:
  void draw() override {
    const auto& colors = getColorTheme();
    setColor(colors->term_fg, colors->term_bg);
    clearArea();
    const std::wstring size = std::to_wstring(getDesktopWidth()) + L"x" + std::to_wstring(getDesktopHeight());
    const std::wstring rows[] = {L"Экран меньше 80x25 (сейчас " + size + L").", L"Увеличьте окно терминала."};
    const int top = std::max(1, int(getHeight()) / 2);
    for (int i = 0; i < 2; ++i) {
      const std::wstring& row = rows[i];
      const int left = std::max(1, (int(getWidth()) - int(row.size())) / 2 + 1);
      print() << finalcut::FPoint{left, top + i} << finalcut::FString{row};
    }
  }
};

class Desktop final : public finalcut::FWidget {
 public:
  Desktop(finalcut::FWidget* parent, std::span<const MenuDialog> dialogs) : FWidget{parent}, dialogs_(dialogs) {
    BuildMenu();
    addAccelerator(FKey::Meta_x);
    addAccelerator(FKey::Meta_X);
    built_ = true;
  }

  void initLayout() override {
    Layout();
    FWidget::initLayout();
  }
  // The desktop and its status line follow every size of the terminal.
  void adjustSize() override {
    if (built_) Layout();
    FWidget::adjustSize();
  }

  // Alt-X: the end of the program, or a command of the open dialog. The
  // framework sends it here even while a dialog runs modally.
  void onAccel(finalcut::FAccelEvent* ev) override {
    ev->accept();
    ExitCommand();
  }

 private:
  void BuildMenu() {
    for (const SubMenu& sub : MenuBar()) {
      auto menu = std::make_unique<TMenu>(Caption(sub.caption), &menu_bar_);
      for (const MenuItem& item : sub.items) {
        auto entry = item.caption ? std::make_unique<finalcut::FMenuItem>(ItemText(sub, item), menu.get())
                                  : std::make_unique<finalcut::FMenuItem>(menu.get());
        if (!item.caption) entry->setSeparator();
        const int command = item.command;
        entry->addCallback("clicked", [this, command] { HandleCommand(command); });
        items_.push_back(std::move(entry));
      }
      menus_.push_back(std::move(menu));
    }
  }

  void Layout() {
    setGeometry(finalcut::FPoint{1, 1}, finalcut::FSize{getDesktopWidth(), getDesktopHeight()}, false);
    status_.setGeometry(finalcut::FPoint{1, int(getDesktopHeight())}, finalcut::FSize{getDesktopWidth(), 1}, false);
  }

  // The shortcut text stands at the right edge of the widest caption of its menu.
  static finalcut::FString ItemText(const SubMenu& sub, const MenuItem& item) {
    const auto width = [](const char* caption) { return Caption(caption).replace(L"&", L"").getLength(); };
    finalcut::FString text = Caption(item.caption);
    const finalcut::FString shortcut{std::string(item.shortcut)};
    if (shortcut.isEmpty()) return text;
    std::size_t widest = 0;
    for (const MenuItem& other : sub.items) {
      if (other.caption) widest = std::max(widest, width(other.caption));
    }
    const std::size_t used = width(item.caption) + shortcut.getLength();
    return text + finalcut::FString{widest > used ? widest - used + 2 : 2, L' '} + shortcut;
  }

  void HandleCommand(int command) {
    if (command == cmQuit) return Quit();
    if (command == cmChangeDrv) {
      RunDialog(PortDialog(), this);
      return;
    }
    if (command == cmAbout) {
      RunDialog(AboutDialog(), this);
      return;
    }
    if (const DialogFactory factory = FindDialog(dialogs_, command)) {
      // A full-screen dialog covers the menu bar, which FINAL CUT keeps on top.
      menu_bar_.hide();
      RunDialog(factory(), this);
      menu_bar_.show();
      redraw();
      return;
    }
    finalcut::FMessageBox::info(this, L"GALMIN", L"Этот диалог ещё не построен.");
  }

  std::span<const MenuDialog> dialogs_;
  // The menu bar adjusts every size while it is made, before the status line exists.
  bool built_ = false;
  TMenuBar menu_bar_{this};
  StatusLine status_{this};
  std::vector<std::unique_ptr<TMenu>> menus_;
  std::vector<std::unique_ptr<finalcut::FMenuItem>> items_;
};

// For a moment on the bottom row, over whatever is there, after the
// status line's own text: keys were dropped.
class KeyNotice final : public finalcut::FWindow {
 public:
  explicit KeyNotice(FWidget* parent) : FWindow{parent} {
    setAlwaysOnTop();
    unsetFocusable();
    hide();
  }
  void Show() {
    const std::size_t width = std::wstring_view{kText}.size() + 2;
    setGeometry(finalcut::FPoint{13, int(getDesktopHeight())}, finalcut::FSize{width, 1}, false);
    if (timer_ != 0) delTimer(timer_);
    timer_ = addTimer(kShownMs);
    show();
    raiseWindow();
    redraw();
  }

 private:
  static constexpr const wchar_t* kText = L"Клавиши, нажатые заранее, не выполнены";
  static constexpr int kShownMs = 3000;

  void draw() override {
    const auto& colors = getColorTheme();
    setColor(colors->statusbar_hotkey_fg, colors->statusbar_hotkey_bg);
    print() << finalcut::FPoint{1, 1} << L' ' << finalcut::FString{kText} << L' ';
  }
  void onTimer(finalcut::FTimerEvent*) override {
    delTimer(timer_);
    timer_ = 0;
    hide();
    // What the notice covered comes back.
    if (FWidget* main = getMainWidget()) main->redraw();
  }

  int timer_ = 0;
};

namespace {

KeyNotice* key_notice = nullptr;

void DroppedKeysOnStatusLine() {
  if (key_notice) key_notice->Show();
}

// A box that a call opens answers only keys typed once it is drawn.
class NoticeBox final : public finalcut::FMessageBox {
 public:
  NoticeBox(const finalcut::FString& message, FWidget* parent)
      : FMessageBox{L"Ошибка", finalcut::FString{message}, ButtonType::Ok, ButtonType::Reject, ButtonType::Reject,
                    parent} {}
  // Drawn and shown, its modal loop not begun yet.
  void onShow(finalcut::FShowEvent* ev) override {
    FMessageBox::onShow(ev);
    if (drawn_) return;
    drawn_ = true;
    forceTerminalUpdate();
    KeyGate::DropDelivered();
  }

 private:
  bool drawn_ = false;
};

// Still inside the call: what was typed before it ended must not answer the box.
void DriverNoticeBox(const std::string& text) {
  KeyGate::DropDelivered();
  finalcut::FTerm::beep();
  // Over the dialog that called; FINAL CUT cannot hang a box on the application itself.
  DialogView* dialog = OpenDialog();
  // Under the box, the call's end rather than "Ждите...".
  if (dialog) dialog->core().ShowResult();
  finalcut::FWidget* parent = dialog;
  if (!parent) parent = finalcut::FWidget::getMainWidget();
  NoticeBox box(ScreenText(text), parent);
  box.exec();
}

}  // namespace

namespace {
char program_name[] = "galmin";

volatile sig_atomic_t hung_up = 0;

void OnHangup(int) { hung_up = 1; }

// A hung-up terminal polls as hung up (or in error) for good; a live one
// never does, whatever is typed.
bool TerminalGone() {
  if (hung_up) return true;
  pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {STDOUT_FILENO, POLLOUT, 0}};
  if (::poll(fds, 2, 0) < 0) return false;
  return std::any_of(std::begin(fds), std::end(fds),
                     [](const pollfd& f) { return (f.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0; });
}

}  // namespace

void UseUtf8Locale() {
  const char* xterm = std::getenv("XTERM_LOCALE");
  const char* chosen = std::setlocale(LC_ALL, xterm && *xterm ? xterm : "");
  if (chosen && std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0) return;
  for (const char* name : {"C.UTF-8", "C.utf8"}) {
    if (!std::setlocale(LC_ALL, name)) continue;
    ::setenv("LC_ALL", name, 1);
    ::unsetenv("XTERM_LOCALE");
    return;
  }
}

int TTestApp::argc_ = 1;
char* TTestApp::argv_[2] = {program_name, nullptr};

TTestApp::TTestApp(std::span<const MenuDialog> dialogs) : FApplication{argc_, argv_} {
  desktop_ = std::make_unique<Desktop>(this, dialogs);
  // The application object takes one child only: the notices are the desktop's.
  size_notice_ = std::make_unique<SizeNotice>(desktop_.get());
  key_notice_ = std::make_unique<KeyNotice>(desktop_.get());
  key_notice = key_notice_.get();
  SetDroppedKeysNotice(DroppedKeysOnStatusLine);
  // The menu bar reserves its row; dialog bounds count from the screen's corner.
  setTopPadding(0);
  finalcut::FWidget::setMainWidget(desktop_.get());
  SetDriverNotice(DriverNoticeBox);
  QueueDecodedKeys();
  struct sigaction hangup {};
  hangup.sa_handler = OnHangup;
  sigemptyset(&hangup.sa_mask);
  ::sigaction(SIGHUP, &hangup, nullptr);
  // Held until the loop sleeps (SleepUntilWork), and taken there.
  sigset_t held{};
  sigemptyset(&held);
  sigaddset(&held, SIGWINCH);
  sigaddset(&held, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &held, nullptr);
}

TTestApp::~TTestApp() {
  SetDriverNotice(nullptr);
  SetDroppedKeysNotice(nullptr);
  key_notice = nullptr;
  // Menu items go before their menus, menus before the bar (members of
  // Desktop); the notices are children of the desktop.
  key_notice_.reset();
  size_notice_.reset();
  desktop_.reset();
}

void TTestApp::processExternalUserEvent() {
  if (TerminalGone()) {
    // Every loop, the modal ones included, ends; a box opened on the way
    // out meets the same check.
    hung_up_ = true;
    quit();
    return;
  }
  bool busy = false;
  if (resized_) {
    // FINAL CUT redraws its windows once the terminal has its new size;
    // the desktop with the status line is none.
    resized_ = false;
    desktop_->redraw();
    forceTerminalUpdate();
    busy = true;
  }
  busy = DispatchKeys() || busy;
  // What a pass did may post events the next one handles: two passes with
  // nothing done first.
  idle_passes_ = busy ? 0 : idle_passes_ + 1;
  if (idle_passes_ >= 2) SleepUntilWork();
}

// Idle means asleep: FINAL CUT's loop looks at the terminal ten times a
// second whatever happens. With nothing left to do the loop waits here for
// input, a hang-up, a new size or the next timer (a button coming up, a
// notice going). The two signals are let through only during this wait, so
// none can come between the look and the sleep and be missed.
void TTestApp::SleepUntilWork() {
  finalcut::FKeyboard& keyboard = finalcut::FKeyboard::getInstance();
  // A lone Esc waits for FINAL CUT's key time-out.
  if (keyboard.getKeyBuffer()[0] != '\0' || keyboard.hasPendingInput() || keyboard.hasDataInQueue()) return;
  timespec limit{};
  const timespec* until = nullptr;
  if (const FTimerList* timers = getTimerList(); timers && !timers->empty()) {
    auto next = timers->front().timeout;
    for (const FTimerData& timer : *timers) next = std::min(next, timer.timeout);
    const auto left = std::max(std::chrono::ceil<std::chrono::milliseconds>(next - getCurrentTime()),
                               std::chrono::milliseconds(0));
    limit.tv_sec = static_cast<time_t>(left.count() / 1000);
    limit.tv_nsec = static_cast<long>(left.count() % 1000) * 1000000L;
    until = &limit;
  }
  // Drawing FINAL CUT holds back for a later pass goes out first: none
  // comes while asleep.
  forceTerminalUpdate();
  sigset_t during{};
  ::sigprocmask(SIG_BLOCK, nullptr, &during);
  sigdelset(&during, SIGWINCH);
  sigdelset(&during, SIGHUP);
  pollfd terminal{STDIN_FILENO, POLLIN, 0};
  // A timer due is handed out at once: FINAL CUT would first wait on the
  // terminal again, and a key coming meanwhile would go before it.
  if (::ppoll(&terminal, 1, until, &during) == 0) processTimerEvent();
}

// Called once a loop pass, in the loops of the dialogs too: a key that
// opens a dialog leaves the keys after it to the dialog's loop, a key that
// ends a dialog leaves them to the loop below, once the dialog is gone.
// True when a key was acted on.
bool TTestApp::DispatchKeys() {
  TakeEscapesLeftUndecoded();
  bool dispatched = false;
  while (!isQuit() && !LoopEnding()) {
    const std::optional<FKey> key = NextKey();
    if (!key) break;
    // On a screen too small nobody sees what a key would do; Alt-X still ends.
    if (size_notice_->isShown() && !IsAltX(*key)) continue;
    Dispatch(*key);
    dispatched = true;
  }
  // The screen follows at once, as after the keys the loop hands out
  // itself: a menu dropping down is drawn first with the item chosen last
  // time, then with its first.
  if (dispatched) forceTerminalUpdate();
  return dispatched;
}

void TTestApp::Dispatch(FKey key) {
  FWidget* widget = KeyboardWidget();
  if (!widget) return;
  setKeyboardWidget(widget);
  if (key == FKey::Ctrl_l) return redraw();
  finalcut::FKeyEvent down{finalcut::Event::KeyDown, key};
  sendEvent(widget, &down);
  finalcut::FKeyEvent press{finalcut::Event::KeyPress, key};
  sendEvent(widget, &press);
  if (!down.isAccepted() && !press.isAccepted()) Accelerate(key);
  finalcut::FKeyEvent up{finalcut::Event::KeyUp, key};
  sendEvent(widget, &up);
}

// The active window's accelerators, then the application's. Alt-1..9 do
// not switch dialogs: galmin's dialogs are modal, and a switch would let
// keys reach a dialog below the one running.
bool TTestApp::Accelerate(FKey key) {
  if (getOpenMenu()) return false;
  const auto accelerate = [key](const FWidget& owner) {
    for (const FAccelerator& accel : owner.getAcceleratorList()) {
      if (accel.key != key) continue;
      if (FWidget* moving = getMoveSizeWidget()) {
        setMoveSizeWidget(nullptr);
        moving->redraw();
      }
      finalcut::FAccelEvent ev{finalcut::Event::Accelerator, getFocusWidget()};
      sendEvent(accel.object, &ev);
      return ev.isAccepted();
    }
    return false;
  };
  const FWidget* window = getActiveWindow();
  return (window && accelerate(*window)) || accelerate(*this);
}

FWidget* TTestApp::KeyboardWidget() {
  FWidget* focus = getFocusWidget();
  if (focus) return getMoveSizeWidget() ? getMoveSizeWidget() : focus;
  FWidget* main = getMainWidget();
  if (main && main->numOfFocusableChildren() >= 1) main->focusFirstChild();
  return main;
}

bool TTestApp::LoopEnding() {
  const FWidgetList* dialogs = getDialogList();
  if (!dialogs) return false;
  // Dialogs are listed as they were made: the last modal one runs the loop.
  for (auto it = dialogs->rbegin(); it != dialogs->rend(); ++it) {
    if ((*it)->getFlags().modal) return !(*it)->isShown();
  }
  return false;
}

void TTestApp::adjustSize() {
  FApplication::adjustSize();
  // Also called while FINAL CUT starts, before there is a notice.
  if (size_notice_) size_notice_->Follow();
  resized_ = true;
}

int TTestApp::Run() {
  desktop_->show();
  size_notice_->Follow();
  const int status = exec();
  return hung_up_ ? 128 + SIGHUP : status;
}

}  // namespace galmin::shell
