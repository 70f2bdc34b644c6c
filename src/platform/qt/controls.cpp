/*
 * Wraps Qt widgets in the platform's control classes. Each TControl holds its widget through a
 * guarded pointer and deletes it, unless a Qt parent has freed it first. Forms and tool bars
 * rebuild their Qt layouts from their child list in Realign whenever a child is added or its
 * alignment, wrap or size changes. Qt signals reach handlers through FireFromQt, which drops them
 * while a blocking call waits and sends exceptions to the barrier; program calls such as Click and
 * SetChecked use FireDirect, so exceptions reach the caller. An application-wide event filter can
 * limit one window's input to chosen controls, and one shared screen object switches Qt's override
 * cursor.
 */
#include "controls.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCursor>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>

#include <cmath>
#include <functional>

#include "application.h"
#include "qthost_p.h"

// ---- Helpers ---------------------------------------------------------------------------------

QColor ToQColor(TColor color)
{
    // Negative values are system colours taken from the application palette. clWindow maps to
    // Base, clWindowText to Text, and any other negative value to Window.
    if (color < 0) {
        const QPalette palette = QApplication::palette();
        switch (color) {
        case clWindow: return palette.color(QPalette::Base);
        case clWindowText: return palette.color(QPalette::Text);
        default: return palette.color(QPalette::Window);
        }
    }
    // A non-negative colour carries its own components, which the Get?Value helpers take apart;
    // the QColor made from them is opaque.
    return QColor(GetRValue(color), GetGValue(color), GetBValue(color));
}

// Alpha is dropped, and a system colour that went through ToQColor comes back as plain RGB, not as
// its negative code.
TColor FromQColor(const QColor& color)
{
    return RGBColor(static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
                    static_cast<std::uint8_t>(color.blue()));
}

// The family is matched without regard to case. A negative Height is a pixel height turned into
// points, a positive one is a pixel size, and zero keeps QFont's default size.
QFont ResolveFont(const TFont& font)
{
    const QStringList families = QFontDatabase::families();
    QString family = ToQString(font.Name);
    if (!families.contains(family, Qt::CaseInsensitive)) {
        // The fallback must show Cyrillic captions.
        family = families.contains(QStringLiteral("DejaVu Sans"), Qt::CaseInsensitive)
                     ? QStringLiteral("DejaVu Sans")
                     : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }
    QFont result(family);
    // For example, Height -16 gives 16*72/96 = 12 points and -13 gives 9.75, rounded to 10; -1
    // gives 0.75, which rounds to 1 and is kept at the minimum of 1.
    if (font.Height < 0) {
        // A character height in pixels at the designed 96 pixels per inch.
        result.setPointSize(std::max(1, static_cast<int>(std::lround(-font.Height * 72.0 / 96.0))));
    } else if (font.Height > 0) {
        result.setPixelSize(font.Height);
    }
    return result;
}

namespace {

// Used by Realign to rebuild from scratch. Each item taken out is deleted by the unique_ptr;
// nested row layouts are emptied first by the recursion. The widgets stay, since deleting a widget
// item does not delete its widget.
void ClearLayout(QLayout& layout)
{
    // takeAt answers nullptr once the layout is empty, which ends the loop.
    while (QLayoutItem* item = layout.takeAt(0)) {
        std::unique_ptr<QLayoutItem> owned(item);
        if (QLayout* inner = item->layout()) ClearLayout(*inner);
    }
}

// Runs a handler from a Qt signal: through the barrier, on a copy of the handler, since the
// handler may replace itself while it runs.
void FireFromQt(const TNotifyEvent& handler, TObject* sender)
{
    // Input that reaches a control while a blocking call waits is ignored, as it would be
    // had the call not kept the windows painted.
    if (HostWaiting()) return;
    TNotifyEvent copy = handler;
    if (copy) Guarded([&] { copy(sender); });
}

// Runs a handler as a program call: what it raises goes to the caller.
void FireDirect(const TNotifyEvent& handler, TObject* sender)
{
    // The handler is copied for the same reason as in FireFromQt. There is no wait check, so
    // program calls still run while a blocking call waits.
    TNotifyEvent copy = handler;
    if (copy) copy(sender);
}

}  // namespace

// ---- TScreen -----------------------------------------------------------------------------------

namespace {
// The single screen object of the process, reached only through the Screen pointer.
TScreen theScreen;
}  // namespace

TScreen* const Screen = &theScreen;

void TScreen::SetCursor(TCursor value)
{
    // The field changes even without a GUI, so Cursor() answers the last value set.
    if (value == FCursor) return;
    const TCursor previous = FCursor;
    FCursor = value;
    // Without a GUI (tools, early start) there is nothing to show it on.
    if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    // Qt keeps a stack of override cursors. Only the step away from crDefault pushes one wait
    // cursor, and only the step back pops it, so moving between two non-default cursors keeps that
    // one entry and shows the wait cursor for every non-default value.
    if (value == crDefault) {
        QGuiApplication::restoreOverrideCursor();
    } else if (previous == crDefault) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    }
}

// ---- TControl ----------------------------------------------------------------------------------

struct TControl::Holder {
    // The QPointer turns null when Qt deletes the widget, for example together with its parent.
    QPointer<QWidget> Widget;
    ~Holder()
    {
        // A parent widget may have freed it already.
        if (Widget) delete Widget.data();
    }
};

// The control takes the widget over; the Holder deletes it when the control goes.
TControl::TControl(QWidget* widget) : FHolder(std::make_unique<Holder>())
{
    FHolder->Widget = widget;
}

TControl::~TControl() = default;

QWidget* TControl::Widget() const { return FHolder->Widget.data(); }

// WA_ForceDisabled is set only by setEnabled(false) on this widget itself, so a control inside a
// disabled parent still reports enabled. A control without a widget reports disabled.
bool TControl::Enabled() const { return Widget() && !Widget()->testAttribute(Qt::WA_ForceDisabled); }
void TControl::SetEnabled(bool value)
{
    if (Widget()) Widget()->setEnabled(value);
}

// Answers the stored flag, not the widget's state, so a hidden window or parent does not change
// it.
bool TControl::Visible() const { return FVisible; }
void TControl::SetVisible(bool value)
{
    // InsertControl applies the flag again once the widget gets a parent.
    FVisible = value;
    // A top-level window is shown by Show, not by this flag.
    if (Widget() && Widget()->parentWidget()) Widget()->setVisible(value);
}

// Without a widget all four read 0; positions are relative to the parent widget.
int TControl::Left() const { return Widget() ? Widget()->x() : 0; }
int TControl::Top() const { return Widget() ? Widget()->y() : 0; }
int TControl::Width() const { return Widget() ? Widget()->width() : 0; }
int TControl::Height() const { return Widget() ? Widget()->height() : 0; }

// setFixedWidth pins the minimum and maximum width, so layouts cannot stretch the control; a
// negative width becomes 0.
void TControl::SetWidth(int value)
{
    if (Widget()) Widget()->setFixedWidth(std::max(0, value));
}

void TControl::SetAlign(TAlign value)
{
    // The alignment is stored before the parent realigns, so the parent reads the new value;
    // without a parent it waits for InsertControl.
    FAlign = value;
    if (FParent) FParent->Realign();
}

// ---- TWinControl ---------------------------------------------------------------------------------

TWinControl::~TWinControl()
{
    // Children free their widgets before this control's widget goes.
    while (!FControls.empty()) FControls.pop_back();
}

// A null control is ignored. The parent link and widget parent are set before the push, so the
// Realign that follows can place the widget; FControls keeps insertion order, and Realign relies
// on it.
void TWinControl::InsertControl(std::unique_ptr<TControl> control)
{
    if (!control) return;
    control->FParent = this;
    if (QWidget* w = control->Widget()) {
        w->setParent(Widget());
        // Qt hides a widget when its parent changes, so the stored visibility is applied again.
        w->setVisible(control->FVisible);
    }
    FControls.push_back(std::move(control));
    // Every insertion rebuilds the whole layout.
    Realign();
}

// ---- TForm -----------------------------------------------------------------------------------------

class FormWidget : public QWidget {
public:
    explicit FormWidget(TForm& owner) : FOwner(owner) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // While a blocking call waits, the close is refused: the window stays open and OnClose
        // does not run.
        if (HostWaiting()) {
            event->ignore();
            return;
        }
        // Qt's handling comes first. OnClose then runs through FireFromQt, and the handler cannot
        // stop the close; for the main form, Run chains Terminate onto OnClose.
        QWidget::closeEvent(event);
        FireFromQt(FOwner.OnClose, &FOwner);
    }

    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        FitOuterSize();
    }

    void moveEvent(QMoveEvent* event) override
    {
        QWidget::moveEvent(event);
        FitOuterSize();
    }

    void showEvent(QShowEvent* event) override
    {
        QWidget::showEvent(event);
        FitOuterSize();
    }

private:
    // The designed size includes the window frame, which is known only once the window
    // manager has framed the window; then the client area is fitted once.
    void FitOuterSize()
    {
        // The fit runs at most once, only for a form given bounds, and only while it is shown.
        if (FFitted || !FOwner.FHasBounds || !isVisible()) return;
        // The frame is the outer size less the client size. For example, bounds of 640x480 with a
        // frame of 2x30 leave a client area of 638x450.
        const QSize frame = frameGeometry().size() - geometry().size();
        // A frame with zero width or height means the window is not framed yet; the next resize,
        // move or show tries again.
        if (frame.isEmpty()) return;
        // The flag is set before resize because the resize raises resizeEvent again, which would
        // otherwise fit a second time.
        FFitted = true;
        resize(FOwner.FBounds.Width() - frame.width(), FOwner.FBounds.Height() - frame.height());
    }

    TForm& FOwner;
    bool FFitted = false;
};

// The form widget gets this form as its owner before the body runs. The layout has no margins or
// spacing, so children touch each other, and SetFont and SetColor put the field defaults on the
// widget.
TForm::TForm() : TWinControl(MakeParented<FormWidget>(*this))
{
    auto layout = std::make_unique<QVBoxLayout>();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // setLayout takes ownership of the layout, hence release.
    Widget()->setLayout(layout.release());
    SetFont(FFont);
    SetColor(FColor);
}

TForm::~TForm() = default;

std::string TForm::Caption() const { return FromQString(Widget()->windowTitle()); }
void TForm::SetCaption(const std::string& value) { Widget()->setWindowTitle(ToQString(value)); }

void TForm::SetBounds(int left, int top, int width, int height)
{
    // Negative sizes become 0. The bounds are kept so that Show can apply them again.
    FBounds = Bounds(left, top, std::max(0, width), std::max(0, height));
    FHasBounds = true;
    ApplyBounds();
}

// Bounds are outer sizes. While the form is hidden the frame counts as zero, so the client area
// gets the full size; FormWidget trims it once the window is framed.
void TForm::ApplyBounds()
{
    if (!FHasBounds) return;
    QWidget* w = Widget();
    const QSize frame = w->isVisible() ? w->frameGeometry().size() - w->geometry().size() : QSize(0, 0);
    w->resize(std::max(0, FBounds.Width() - frame.width()), std::max(0, FBounds.Height() - frame.height()));
    // poDesigned uses Left and Top. poScreenCenter centres the outer size on the screen's free
    // area: for an area at 0,0 of 1920x1040 and bounds of 800x600, the centre is (959,519), so the
    // window goes to (559,219). Any other position leaves placement to Qt.
    if (FPosition == poDesigned) {
        w->move(FBounds.Left, FBounds.Top);
    } else if (FPosition == poScreenCenter) {
        if (QScreen* screen = w->screen()) {
            QRect area = screen->availableGeometry();
            w->move(area.center() - QPoint(FBounds.Width() / 2, FBounds.Height() / 2));
        }
    }
}

// Unlike ClientWidth and ClientHeight, this includes the window frame.
TRect TForm::BoundsRect() const
{
    const QRect r = Widget()->frameGeometry();
    return Bounds(r.x(), r.y(), r.width(), r.height());
}

int TForm::ClientWidth() const { return Widget()->width(); }
int TForm::ClientHeight() const { return Widget()->height(); }

void TForm::SetColor(TColor value)
{
    FColor = value;
    QPalette palette = Widget()->palette();
    palette.setColor(QPalette::Window, ToQColor(value));
    Widget()->setPalette(palette);
    // Auto-fill makes Qt paint the Window colour behind the children.
    Widget()->setAutoFillBackground(true);
}

void TForm::SetFont(const TFont& value)
{
    FFont = value;
    // ResolveFont may put in another family. FFont keeps the font asked for, while FontFamily
    // reports the one in use.
    Widget()->setFont(ResolveFont(value));
}

std::string TForm::FontFamily() const { return FromQString(Widget()->font().family()); }

void TForm::Show()
{
    // The bounds go on before show, so the window appears at its size and place; raise and
    // activate bring it to the front.
    ApplyBounds();
    Widget()->show();
    Widget()->raise();
    Widget()->activateWindow();
}

// Goes through closeEvent, so it is refused during a wait and otherwise runs OnClose.
void TForm::Close() { Widget()->close(); }

void TForm::Realign()
{
    // The cast relies on the QVBoxLayout the constructor installed.
    auto* layout = static_cast<QVBoxLayout*>(Widget()->layout());
    ClearLayout(*layout);
    // Top-aligned controls first, in order; the client control takes the rest; bottom last.
    for (TAlign pass : {alTop, alNone, alClient, alBottom}) {
        for (const auto& control : FControls) {
            TAlign align = control->Align();
            if (align == alLeft || align == alRight) align = alNone;
            if (align != pass || !control->Widget()) continue;
            // Only client controls get stretch 1, so they take the spare height; several client
            // controls share it.
            layout->addWidget(control->Widget(), pass == alClient ? 1 : 0);
        }
    }
}

void TForm::DoCreate()
{
    // FireDirect lets an OnCreate exception reach the caller of CreateForm.
    FireDirect(OnCreate, this);
}

void TForm::DoDestroy()
{
    // The flag is set before the handler runs, so OnDestroy runs at most once per form, even when
    // it raises or destroys again.
    if (FDestroyed) return;
    FDestroyed = true;
    FireDirect(OnDestroy, this);
}

void TFormDeleter::operator()(TForm* form) const
{
    // The unique_ptr deletes the form after OnDestroy, even when the handler raised; the barrier
    // shows the error.
    std::unique_ptr<TForm> owned(form);
    if (owned) Guarded([&] { owned->DoDestroy(); });
}

// ---- Input limit ---------------------------------------------------------------------------------------

class ScopedInputLimit::Filter : public QObject {
public:
    // Allowed widgets are held through QPointer, so one deleted during the limit drops out; null
    // controls and controls without a widget are skipped.
    Filter(QWidget* window, const std::vector<const TControl*>& allowed) : FWindow(window)
    {
        for (const TControl* control : allowed)
            if (control && control->Widget()) FAllowed.emplace_back(control->Widget());
    }

    bool CloseRequested = false;

protected:
    // Installed on the application, the filter sees every object's events. A close of the limited
    // window is refused and remembered, input events are screened by Blocked, and everything else
    // passes.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::Close:
            // Close events of other windows pass.
            if (watched != FWindow) return false;
            CloseRequested = true;
            event->ignore();
            return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
            return Blocked(watched);
        default:
            return false;
        }
    }

private:
    // Only widgets inside the limited window are blocked, unless an allowed control is them or
    // contains them. Objects of other windows, and non-widgets without a widget parent, always
    // pass; once the window is gone, nothing is blocked.
    bool Blocked(QObject* watched) const
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        // A short cut belongs to the widget it is made for.
        if (!widget && watched) widget = qobject_cast<QWidget*>(watched->parent());
        if (!widget || widget->window() != FWindow) return false;
        for (const QPointer<QWidget>& allowed : FAllowed)
            if (allowed && (allowed == widget || allowed->isAncestorOf(widget))) return false;
        return true;
    }

    QPointer<QWidget> FWindow;
    std::vector<QPointer<QWidget>> FAllowed;
};

// The filter stays installed for the lifetime of this object.
ScopedInputLimit::ScopedInputLimit(TForm& form, const std::vector<const TControl*>& allowed)
    : FForm(form), FFilter(std::make_unique<Filter>(form.Widget(), allowed))
{
    if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(FFilter.get());
}

ScopedInputLimit::~ScopedInputLimit()
{
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(FFilter.get());
    // The filter is removed first, so the close that was held back is no longer refused; it still
    // runs through closeEvent and OnClose.
    if (FFilter->CloseRequested) FForm.Close();
}

// Tells whether a close was refused so far.
bool ScopedInputLimit::CloseRequested() const { return FFilter->CloseRequested; }

// ---- Tool bar -----------------------------------------------------------------------------------------

namespace {

// A tool button at least as wide as its tool bar's button width and always as wide as its
// caption needs, so that no window size cuts the caption off.
class ToolButtonWidget : public QToolButton {
public:
    // Set by TToolBar::StyleChild from the tool bar's button width; 0 leaves the natural width.
    int DesignedWidth = 0;
    QSize sizeHint() const override { return Widened(QToolButton::sizeHint()); }
    // The minimum uses the widened size hint, not Qt's smaller minimum, so layouts cannot shrink a
    // button below its caption. With DesignedWidth 75, a caption needing 90 gives 90, and one
    // needing 40 gives 75.
    QSize minimumSizeHint() const override { return Widened(QToolButton::sizeHint()); }

private:
    QSize Widened(QSize size) const { return {std::max(size.width(), DesignedWidth), size.height()}; }
};

QWidget* MakeToolButtonWidget(TToolButtonStyle style)
{
    // A separator is a sunken vertical line rather than a button, so it has no caption or click.
    if (style == tbsSeparator) {
        auto* line = MakeParented<QFrame>();
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    }
    auto* button = MakeParented<ToolButtonWidget>();
    button->setAutoRaise(true);
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // Keyboard users reach the buttons with Tab and press them with Space.
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

}  // namespace

TToolButton::TToolButton(TToolButtonStyle style) : TControl(MakeToolButtonWidget(style)), FStyle(style)
{
    // Separators are QFrames, so the cast fails and only buttons connect. clicked also comes from
    // QAbstractButton::click, which the button's short cut uses.
    if (auto* button = qobject_cast<QToolButton*>(Widget()))
        QObject::connect(button, &QToolButton::clicked, button, [this] { FireFromQt(OnClick, this); });
}

TToolButton::~TToolButton() = default;

std::string TToolButton::Caption() const
{
    // A separator answers an empty caption; SetCaption ignores it.
    auto* button = qobject_cast<QToolButton*>(Widget());
    return button ? FromQString(button->text()) : std::string();
}

void TToolButton::SetCaption(const std::string& value)
{
    if (auto* button = qobject_cast<QToolButton*>(Widget())) button->setText(ToQString(value));
}

void TToolButton::SetWrap(bool value)
{
    // Realign breaks rows only after separators, so Wrap on a button is only stored.
    FWrap = value;
    // A row break shows no line of its own.
    if (auto* line = qobject_cast<QFrame*>(Widget())) line->setFrameShape(value ? QFrame::NoFrame : QFrame::VLine);
    if (Parent()) Parent()->Realign();
}

// Runs the handler directly, not through the widget, so it runs on a disabled button and during a
// wait, and exceptions go to the caller.
void TToolButton::Click() { FireDirect(OnClick, this); }

namespace {

// A window-wide short cut owned by widget: Qt matches it only while the widget is visible and
// enabled. While unlessFocused has the focus the keys stay that control's.
QShortcut* MakeShortCut(QWidget& widget, const std::string& keys, const TControl* unlessFocused)
{
    // The keys are read in portable text such as "Ctrl+S". An empty or unreadable string gives an
    // empty sequence and raises EInvalidOperation naming the keys.
    const QKeySequence sequence = QKeySequence::fromString(ToQString(keys), QKeySequence::PortableText);
    if (sequence.isEmpty()) throw EInvalidOperation(Format("Unknown short cut \"%s\"", keys.c_str()));
    // Parented to the widget, the short cut is deleted along with it.
    auto* shortcut = MakeParented<QShortcut>(sequence, &widget);
    shortcut->setContext(Qt::WindowShortcut);
    if (!unlessFocused || !unlessFocused->Widget()) return shortcut;
    QPointer<QWidget> keeper = unlessFocused->Widget();
    // The short cut is off while keeper has the focus; once keeper is deleted the pointer is null
    // and the short cut stays on. The shortcut context ends the connection when the short cut
    // goes, and the first call sets the state for the current focus.
    auto follow = [shortcut, keeper] { shortcut->setEnabled(!keeper || QApplication::focusWidget() != keeper); };
    QObject::connect(qApp, &QApplication::focusChanged, shortcut, follow);
    follow();
    return shortcut;
}

}  // namespace

void TControl::AddShortCut(const std::string& keys, TNotifyEvent handler, const TControl* unlessFocused)
{
    if (!Widget()) return;
    QShortcut* shortcut = MakeShortCut(*Widget(), keys, unlessFocused);
    // Goes through FireFromQt, so the handler is skipped while a blocking call waits, and its
    // exceptions stop at the barrier.
    QObject::connect(shortcut, &QShortcut::activated, shortcut, [this, handler] { FireFromQt(handler, this); });
}

void TToolButton::AddShortCut(const std::string& keys, const TControl* unlessFocused)
{
    auto* button = qobject_cast<QToolButton*>(Widget());
    if (!button) return;
    // A click on a disabled button does nothing either.
    QShortcut* shortcut = MakeShortCut(*button, keys, unlessFocused);
    // click emits clicked, which reaches OnClick through the connection made in the constructor.
    QObject::connect(shortcut, &QShortcut::activated, button, [button] { button->click(); });
}

// The frame stacks one horizontal row layout per row; it keeps a fixed height and aligns to the
// top unless changed.
TToolBar::TToolBar() : TWinControl(MakeParented<QFrame>())
{
    auto* frame = static_cast<QFrame*>(Widget());
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setFrameShadow(QFrame::Raised);
    auto layout = std::make_unique<QVBoxLayout>();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    frame->setLayout(layout.release());
    frame->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    SetAlign(alTop);
}

TToolBar::~TToolBar() = default;

TToolButton* TToolBar::AddButton(const std::string& caption)
{
    // Each button added rebuilds the whole bar through InsertControl.
    auto button = std::make_unique<TToolButton>(tbsButton);
    button->SetCaption(caption);
    TToolButton* result = button.get();
    InsertControl(std::move(button));
    return result;
}

TToolButton* TToolBar::AddSeparator(int width, bool wrap)
{
    auto separator = std::make_unique<TToolButton>(tbsSeparator);
    separator->SetWidth(width);
    TToolButton* result = separator.get();
    InsertControl(std::move(separator));
    // SetWrap comes after insertion, so the separator has its parent and the bar realigns with the
    // row break.
    if (wrap) result->SetWrap(true);
    return result;
}

void TToolBar::SetButtonSize(int width, int height)
{
    FButtonWidth = std::max(0, width);
    FButtonHeight = std::max(0, height);
    Realign();
}

void TToolBar::SetIndent(int value)
{
    FIndent = std::max(0, value);
    Realign();
}

int TToolBar::RowCount() const { return static_cast<int>(FRows.size()); }

int TToolBar::RowOf(const TControl* control) const
{
    // Answers -1 for a control in no row. Rows come from the last Realign.
    for (std::size_t row = 0; row < FRows.size(); ++row)
        for (const TControl* c : FRows[row])
            if (c == control) return static_cast<int>(row);
    return -1;
}

void TToolBar::StyleChild(TControl& control)
{
    QWidget* w = control.Widget();
    if (!w) return;
    // Other child types keep their own size. A separator gets only the height; its width is the
    // one given to AddSeparator.
    if (auto* button = dynamic_cast<TToolButton*>(&control)) {
        if (button->Style() == tbsButton) {
            // The cast relies on MakeToolButtonWidget making a ToolButtonWidget for every
            // tbsButton.
            static_cast<ToolButtonWidget*>(w)->DesignedWidth = FButtonWidth;
            // updateGeometry tells the layout that the size hint changed.
            w->updateGeometry();
            w->setFixedHeight(FButtonHeight);
        } else {
            w->setFixedHeight(FButtonHeight);
        }
    }
}

void TToolBar::Realign()
{
    auto* layout = static_cast<QVBoxLayout*>(Widget()->layout());
    ClearLayout(*layout);
    FRows.clear();
    FRows.emplace_back();
    // A wrapping separator stays at the end of its row and the next row starts after it: [A, B,
    // sep(wrap), C] gives rows [A, B, sep] and [C].
    for (const auto& control : FControls) {
        StyleChild(*control);
        FRows.back().push_back(control.get());
        auto* button = dynamic_cast<TToolButton*>(control.get());
        if (button && button->Style() == tbsSeparator && button->Wrap()) FRows.emplace_back();
    }
    // A trailing wrapping separator leaves an empty last row, which is dropped: [A, sep(wrap)]
    // gives one row. An empty bar keeps one empty row, so RowCount is 1.
    if (FRows.size() > 1 && FRows.back().empty()) FRows.pop_back();
    for (const auto& row : FRows) {
        auto rowLayout = std::make_unique<QHBoxLayout>();
        // Every row is indented by FIndent on the left, and the final stretch packs its controls
        // to the left.
        rowLayout->setContentsMargins(FIndent, 0, 0, 0);
        rowLayout->setSpacing(0);
        for (const TControl* control : row)
            if (control->Widget()) rowLayout->addWidget(control->Widget(), 0, Qt::AlignVCenter);
        rowLayout->addStretch(1);
        layout->addLayout(rowLayout.release());
    }
}

// ---- TLabel ----------------------------------------------------------------------------------------------

TLabel::TLabel() : TControl(MakeParented<QLabel>())
{
    auto* label = static_cast<QLabel*>(Widget());
    // Captions may carry file names; they are never markup.
    label->setTextFormat(Qt::PlainText);
    // A fixed horizontal policy sizes the label to its text instead of stretching it.
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    SetLayout(FLayout);
}

TLabel::~TLabel() = default;

std::string TLabel::Caption() const { return FromQString(static_cast<QLabel*>(Widget())->text()); }

void TLabel::SetCaption(const std::string& value)
{
    auto* label = static_cast<QLabel*>(Widget());
    label->setText(ToQString(value));
    // adjustSize fits the label to the new text, and updateGeometry tells the layout about it.
    label->adjustSize();
    label->updateGeometry();
}

void TLabel::SetLayout(TTextLayout value)
{
    FLayout = value;
    // tlTop and tlCenter map directly; any other value aligns to the bottom.
    Qt::Alignment vertical = value == tlTop ? Qt::AlignTop : value == tlCenter ? Qt::AlignVCenter : Qt::AlignBottom;
    static_cast<QLabel*>(Widget())->setAlignment(Qt::AlignLeft | vertical);
}

// ---- TComboBox -----------------------------------------------------------------------------------------------

namespace {
// Relies on the QComboBox the constructor makes.
QComboBox& ComboOf(const TComboBox& box) { return *static_cast<QComboBox*>(box.Widget()); }
}  // namespace

int TComboItems::Count() const { return ComboOf(FOwner).count(); }

std::string TComboItems::operator[](int index) const
{
    // Indexes outside 0..Count()-1 raise EInvalidOperation with the index.
    if (index < 0 || index >= Count()) throw EInvalidOperation(Format("List index out of bounds (%d)", index));
    return FromQString(ComboOf(FOwner).itemText(index));
}

int TComboItems::Add(const std::string& item)
{
    QComboBox& combo = ComboOf(FOwner);
    // The selection is read before the add. On an empty list it is -1; Qt then selects the new
    // first entry, and the line below clears it again. An existing selection stays.
    const int selected = combo.currentIndex();
    combo.addItem(ToQString(item));
    // Qt selects the first entry added to a list; the platform's list keeps no selection.
    if (selected < 0) combo.setCurrentIndex(-1);
    // The new item is always last, so its index is the count less one.
    return combo.count() - 1;
}

void TComboItems::Clear() { ComboOf(FOwner).clear(); }

TComboBox::TComboBox() : TControl(MakeParented<QComboBox>())
{
    QComboBox& combo = ComboOf(*this);
    // Eight rows show by default.
    combo.setMaxVisibleItems(8);
    // activated is emitted for the user's choices only, by mouse or keyboard.
    QObject::connect(&combo, &QComboBox::activated, &combo, [this](int) { FireFromQt(OnChange, this); });
}

TComboBox::~TComboBox() = default;

void TComboBox::SetStyle(TComboBoxStyle value)
{
    FStyle = value;
    // Only csDropDownList is read-only; every other style can be edited.
    ComboOf(*this).setEditable(value != csDropDownList);
}

int TComboBox::DropDownCount() const { return ComboOf(*this).maxVisibleItems(); }
// The count is at least 1.
void TComboBox::SetDropDownCount(int value) { ComboOf(*this).setMaxVisibleItems(std::max(1, value)); }

int TComboBox::ItemIndex() const { return ComboOf(*this).currentIndex(); }

void TComboBox::SetItemIndex(int value)
{
    QComboBox& combo = ComboOf(*this);
    // Any index outside 0..count-1, for example 5 on a three-item list, clears the selection. A
    // program change emits no activated, so OnChange does not run.
    combo.setCurrentIndex(value >= 0 && value < combo.count() ? value : -1);
}

std::string TComboBox::Text() const { return FromQString(ComboOf(*this).currentText()); }

void TComboBox::Clear()
{
    QComboBox& combo = ComboOf(*this);
    combo.clear();
    // An editable box also has its edit text emptied.
    if (combo.isEditable()) combo.clearEditText();
}

// ---- TCheckBox -------------------------------------------------------------------------------------------------

namespace {

QCheckBox& CheckOf(const TCheckBox& box) { return *static_cast<QCheckBox*>(box.Widget()); }

// A check box that reports font changes (it takes its form's font when placed on it).
class CheckWidget : public QCheckBox {
public:
    std::function<void()> OnFontChange;

protected:
    void changeEvent(QEvent* event) override
    {
        QCheckBox::changeEvent(event);
        // Qt handles the change first, so sizeHint already reflects the new font when the width is
        // fitted.
        if (event->type() == QEvent::FontChange && OnFontChange) OnFontChange();
    }
};

}  // namespace

TCheckBox::TCheckBox() : TControl(MakeParented<CheckWidget>())
{
    // The widget belongs to this control, so the callback's this does not outlive it.
    static_cast<CheckWidget*>(Widget())->OnFontChange = [this] { FitWidth(); };
    QCheckBox& check = CheckOf(*this);
    // clicked comes from the user only; program changes run the handler in SetChecked.
    QObject::connect(&check, &QCheckBox::clicked, &check, [this](bool) { FireFromQt(OnClick, this); });
}

TCheckBox::~TCheckBox() = default;

std::string TCheckBox::Caption() const { return FromQString(CheckOf(*this).text()); }

void TCheckBox::SetCaption(const std::string& value)
{
    CheckOf(*this).setText(ToQString(value));
    FitWidth();
}

void TCheckBox::SetWidth(int value)
{
    FDesignedWidth = std::max(0, value);
    FitWidth();
}

void TCheckBox::FitWidth()
{
    // The designed width suits the designed font; a wider fallback font must not cut the
    // caption off.
    QCheckBox& check = CheckOf(*this);
    // With a designed width of 100, a caption needing 130 in a fallback font gives 130, and one
    // needing 80 gives 100.
    check.setFixedWidth(std::max(FDesignedWidth, check.sizeHint().width()));
}

bool TCheckBox::Checked() const { return CheckOf(*this).isChecked(); }

void TCheckBox::SetChecked(bool value)
{
    QCheckBox& check = CheckOf(*this);
    // An unchanged value returns early, so OnClick runs only on a real change. setChecked emits no
    // clicked, so the handler runs once, from FireDirect.
    if (check.isChecked() == value) return;
    check.setChecked(value);
    FireDirect(OnClick, this);
}
