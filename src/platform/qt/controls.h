#pragma once
// Forms and controls over Qt widgets, with the semantics the viewer relies on:
// - a drop-down list's OnChange fires for the user's choices only, never for program changes;
// - a check box's OnClick fires for clicks and for program changes of its check mark;
// - disabled controls take no input;
// - handlers called from Qt events pass the exception barrier; handlers called through a
//   program change (SetChecked, Click) raise into their caller as ordinary calls do.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/graphics.h"
#include "platform/qt/image_view.h"

class QWidget;

enum TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };
enum TTextLayout { tlTop, tlCenter, tlBottom };
enum TComboBoxStyle { csDropDown, csSimple, csDropDownList };
enum TToolButtonStyle { tbsButton, tbsSeparator };
enum TPosition { poDesigned, poDefault, poScreenCenter };

// Height below 0: the character height in pixels at the designed 96 pixels per inch
// (-11 is 8 points); above 0: the cell height.
struct TFont {
    std::string Name = "MS Shell Dlg 2";
    int Height = -11;
};

class TWinControl;

// ---- Screen --------------------------------------------------------------------------------

enum TCursor { crDefault, crHourGlass };

// The program's screen. Its cursor, when not crDefault, shows over every window of the
// program (dialogs show the normal one while they run).
class TScreen {
public:
    TCursor Cursor() const { return FCursor; }
    void SetCursor(TCursor value);

private:
    TCursor FCursor = crDefault;
};

extern TScreen* const Screen;

// Shows the hourglass over the program's windows while it lives, then restores the cursor
// that was there before: one at the top of each command that loads or saves.
class ScopedWaitCursor {
public:
    ScopedWaitCursor() : FPrevious(Screen->Cursor()) { Screen->SetCursor(crHourGlass); }
    ~ScopedWaitCursor() { Screen->SetCursor(FPrevious); }
    ScopedWaitCursor(const ScopedWaitCursor&) = delete;
    ScopedWaitCursor& operator=(const ScopedWaitCursor&) = delete;

private:
    TCursor FPrevious;
};

class TControl : public TObject {
public:
    PAGOLIN_CLASS_NAME(TControl)
    ~TControl() override;
    TControl(const TControl&) = delete;
    TControl& operator=(const TControl&) = delete;

    // The Qt widget behind the control (tests drive it with simulated input).
    QWidget* Widget() const;
    TWinControl* Parent() const { return FParent; }

    bool Enabled() const;
    void SetEnabled(bool value);
    bool Visible() const;
    void SetVisible(bool value);
    int Left() const;
    int Top() const;
    int Width() const;
    int Height() const;
    // Fixes the width (the platform's Width property for controls of a fixed width).
    virtual void SetWidth(int value);
    TAlign Align() const { return FAlign; }
    void SetAlign(TAlign value);

    // Makes keys ("Ctrl+Home") run handler anywhere in the control's window while the control
    // is visible and enabled; while unlessFocused has the focus the keys stay that control's.
    // The handler runs as a handler of a user's input does.
    void AddShortCut(const std::string& keys, TNotifyEvent handler, const TControl* unlessFocused = nullptr);

protected:
    explicit TControl(QWidget* widget);  // takes ownership of the widget

private:
    friend class TWinControl;
    struct Holder;
    std::unique_ptr<Holder> FHolder;
    TWinControl* FParent = nullptr;
    TAlign FAlign = alNone;
    bool FVisible = true;
};

// A control that holds others. It owns them; they are laid out in the order of insertion.
class TWinControl : public TControl {
public:
    PAGOLIN_CLASS_NAME(TWinControl)
    ~TWinControl() override;

    template <class T, class... Args>
    T* AddControl(Args&&... args)
    {
        auto control = std::make_unique<T>(std::forward<Args>(args)...);
        T* result = control.get();
        InsertControl(std::move(control));
        return result;
    }
    void InsertControl(std::unique_ptr<TControl> control);
    int ControlCount() const { return static_cast<int>(FControls.size()); }
    TControl* Controls(int index) const { return FControls.at(static_cast<std::size_t>(index)).get(); }

    // Lays the children out again (after an alignment or a row break changed).
    virtual void Realign() = 0;

protected:
    using TControl::TControl;
    std::vector<std::unique_ptr<TControl>> FControls;
};

class TForm : public TWinControl {
public:
    PAGOLIN_CLASS_NAME(TForm)
    TForm();
    ~TForm() override;

    std::string Caption() const;
    void SetCaption(const std::string& value);
    // Outer position and size of the window, frame included.
    void SetBounds(int left, int top, int width, int height);
    TRect BoundsRect() const;
    int ClientWidth() const;
    int ClientHeight() const;
    TPosition Position() const { return FPosition; }
    void SetPosition(TPosition value) { FPosition = value; }
    TColor Color() const { return FColor; }
    void SetColor(TColor value);
    const TFont& Font() const { return FFont; }
    void SetFont(const TFont& value);
    // The Qt font family chosen for Font (the named family when installed, else a fallback).
    std::string FontFamily() const;

    void Show();
    void Close();

    void Realign() override;

    // OnCreate runs once the form is built (CreateForm or MakeForm), OnDestroy just before
    // it is freed (DestroyForm or the form's deleter).
    TNotifyEvent OnCreate;
    TNotifyEvent OnDestroy;
    // Called when the window has been closed by the user or by Close.
    TNotifyEvent OnClose;

    void DoCreate();
    void DoDestroy();

private:
    friend class FormWidget;
    void ApplyBounds();
    TRect FBounds;
    bool FHasBounds = false;
    TPosition FPosition = poDesigned;
    TColor FColor = clBtnFace;
    TFont FFont;
    bool FDestroyed = false;
};

// Frees a form after running its OnDestroy.
struct TFormDeleter {
    void operator()(TForm* form) const;
};
template <class T>
using FormPtr = std::unique_ptr<T, TFormDeleter>;

// Makes a form outside the application's list (tests); OnCreate runs, OnDestroy runs when the
// pointer lets it go.
template <class T, class... Args>
FormPtr<T> MakeForm(Args&&... args)
{
    FormPtr<T> form(std::make_unique<T>(std::forward<Args>(args)...).release());
    form->DoCreate();
    return form;
}

// While it lives, user input to the form's window reaches only the given controls (and what
// they hold): a long command that handles events between its steps lets the user stop it,
// and no other command of the window starts meanwhile. Dialogs and other windows take input
// as usual. A request to close the window is held back and carried out at the end.
class ScopedInputLimit {
public:
    ScopedInputLimit(TForm& form, const std::vector<const TControl*>& allowed);
    ~ScopedInputLimit();
    ScopedInputLimit(const ScopedInputLimit&) = delete;
    ScopedInputLimit& operator=(const ScopedInputLimit&) = delete;

    // The user asked to close the window meanwhile.
    bool CloseRequested() const;

private:
    class Filter;
    TForm& FForm;
    std::unique_ptr<Filter> FFilter;
};

// ---- Tool bar ------------------------------------------------------------------------------

class TToolButton : public TControl {
public:
    PAGOLIN_CLASS_NAME(TToolButton)
    explicit TToolButton(TToolButtonStyle style = tbsButton);
    ~TToolButton() override;

    TToolButtonStyle Style() const { return FStyle; }
    std::string Caption() const;
    void SetCaption(const std::string& value);
    // A separator with Wrap ends its row of the tool bar.
    bool Wrap() const { return FWrap; }
    void SetWrap(bool value);

    // Runs OnClick as a program call: what it raises goes to the caller.
    void Click();
    TNotifyEvent OnClick;

    // Makes keys ("Ctrl+O", "PgDown", "Right") click the button anywhere in its window while
    // the button is enabled; while unlessFocused has the focus the keys stay that control's.
    void AddShortCut(const std::string& keys, const TControl* unlessFocused = nullptr);
    using TControl::AddShortCut;

private:
    TToolButtonStyle FStyle;
    bool FWrap = false;
};

// A flat tool bar of caption-only buttons in rows; a wrapping separator starts a new row.
// Labels, combo boxes and check boxes may sit in the rows too.
class TToolBar : public TWinControl {
public:
    PAGOLIN_CLASS_NAME(TToolBar)
    TToolBar();
    ~TToolBar() override;

    TToolButton* AddButton(const std::string& caption);
    TToolButton* AddSeparator(int width, bool wrap = false);

    int ButtonWidth() const { return FButtonWidth; }
    int ButtonHeight() const { return FButtonHeight; }
    void SetButtonSize(int width, int height);
    int Indent() const { return FIndent; }
    void SetIndent(int value);
    // The number of rows as laid out.
    int RowCount() const;
    // The row that holds control (0-based), -1 when it is not on this tool bar.
    int RowOf(const TControl* control) const;

    void Realign() override;

private:
    void StyleChild(TControl& control);
    int FButtonWidth = 69;
    int FButtonHeight = 21;
    int FIndent = 3;
    std::vector<std::vector<const TControl*>> FRows;
};

// ---- Simple controls ---------------------------------------------------------------------------

class TLabel : public TControl {
public:
    PAGOLIN_CLASS_NAME(TLabel)
    TLabel();
    ~TLabel() override;
    std::string Caption() const;
    // The label sizes itself to the text.
    void SetCaption(const std::string& value);
    TTextLayout Layout() const { return FLayout; }
    void SetLayout(TTextLayout value);

private:
    TTextLayout FLayout = tlTop;
};

class TComboBox;

// The entries of a combo box; changes reach the list at once.
class TComboItems {
public:
    explicit TComboItems(TComboBox& owner) : FOwner(owner) {}
    int Count() const;
    std::string operator[](int index) const;
    int Add(const std::string& item);
    void Clear();

private:
    TComboBox& FOwner;
};

class TComboBox : public TControl {
public:
    PAGOLIN_CLASS_NAME(TComboBox)
    TComboBox();
    ~TComboBox() override;

    TComboBoxStyle Style() const { return FStyle; }
    // Only csDropDownList is supported.
    void SetStyle(TComboBoxStyle value);
    int DropDownCount() const;
    void SetDropDownCount(int value);
    TComboItems& Items() { return FItems; }
    // Index of the selected entry, -1 for none. Setting it never runs OnChange.
    int ItemIndex() const;
    void SetItemIndex(int value);
    // The selected entry's text ("" for none).
    std::string Text() const;
    // Removes every entry and the text.
    void Clear();

    // Fires for choices the user makes with the mouse or the keyboard only.
    TNotifyEvent OnChange;

private:
    friend class TComboItems;
    TComboBoxStyle FStyle = csDropDownList;
    TComboItems FItems{*this};
};

class TCheckBox : public TControl {
public:
    PAGOLIN_CLASS_NAME(TCheckBox)
    TCheckBox();
    ~TCheckBox() override;

    std::string Caption() const;
    void SetCaption(const std::string& value);
    // The designed width; the box grows when the font needs more room for the caption.
    void SetWidth(int value) override;
    bool Checked() const;
    // A change of the check mark runs OnClick as a program call (its errors go to the
    // caller); setting the current value again runs nothing.
    void SetChecked(bool value);

    // Fires for clicks (mouse or keyboard) and for program changes of the check mark.
    TNotifyEvent OnClick;

private:
    void FitWidth();
    int FDesignedWidth = 0;
};

// ---- Image control -------------------------------------------------------------------------------

// Where a picture of w by h goes in a client area of cw by ch. With Proportional a picture
// larger than the area shrinks with its aspect kept; with Stretch it always fills the area
// (keeping its aspect when Proportional). With Center the rectangle is centred.
TRect ImageDestRect(int w, int h, int cw, int ch, bool center, bool proportional, bool stretch);

class TImage : public TControl {
public:
    PAGOLIN_CLASS_NAME(TImage)
    TImage();
    ~TImage() override;

    TPicture& Picture() { return *FPicture; }
    bool Center() const { return FCenter; }
    void SetCenter(bool value);
    bool Proportional() const { return FProportional; }
    void SetProportional(bool value);
    bool Stretch() const { return FStretch; }
    void SetStretch(bool value);

    // The client area: the control less the scroll bars it shows.
    int ClientWidth() const;
    int ClientHeight() const;
    // Where the picture is drawn in the client area now.
    TRect DestRect() const;
    // The picture's pixels that show in the client area now, at least in part.
    TRect VisibleSourceRect() const;
    // The colour, as RGB, painted behind the picture; transparent pixels show it.
    TColor BackgroundColor() const;

    // Zoom, on top of the placement by Center, Proportional and Stretch: the picture is then
    // shown at a scale, centred along an axis where it fits and scrolled along one where it
    // does not (with a scroll bar there, the wheel and a drag with the left button). Ctrl and
    // the wheel zoom by ZoomSteps about the point under the cursor. The view stays as it is
    // when the picture changes, its scroll position clamped to the new picture.
    //
    // The scale shown; none while the picture is placed by the three settings (fitted).
    std::optional<TZoom> Zoom() const { return FZoom; }
    // Shows the picture at a scale (none: fitted), the picture's point under the anchor (a
    // client pixel; the area's middle when none) staying where it is. A scale that is not
    // positive changes nothing.
    void SetZoom(std::optional<TZoom> zoom, std::optional<TPoint> anchor = std::nullopt);
    // One of ZoomSteps up or down from the scale shown now, the fitted one included.
    void ZoomIn(std::optional<TPoint> anchor = std::nullopt);
    void ZoomOut(std::optional<TPoint> anchor = std::nullopt);
    // Back to the fitted view.
    void ResetView() { SetZoom(std::nullopt); }
    // The scroll position as shown and its largest value on each axis (0 while fitted).
    TPoint ScrollPosition() const;
    TPoint ScrollRange() const;
    // Scrolls the view; clamped to the range.
    void SetScrollPosition(TPoint position);

    // Paints into the back buffer at the client size, as a repaint does (without showing).
    void PaintBuffer();
    // The back buffer of the last paint, 32 bits per pixel, client-sized.
    TBitmap& BackBuffer() { return *FBuffer; }

private:
    friend struct ImagePainter;
    friend class ImageWidget;
    void PictureChanged();
    void BufferChanged();
    // The zoomed placement in the client area as it is now.
    TViewPlacement Placement() const;
    // The scroll bars the view needs at the control's size.
    TScrollBars Bars() const;
    // Shows or hides the scroll bars for the view and sets their ranges and positions.
    void LayOutView();
    void ViewChanged();
    void ZoomByStep(bool in, std::optional<TPoint> anchor);
    std::unique_ptr<TPicture> FPicture;
    std::unique_ptr<TBitmap> FBuffer;
    std::unique_ptr<TDisplayCanvas> FCanvas;
    bool FCenter = false;
    bool FProportional = false;
    bool FStretch = false;
    std::optional<TZoom> FZoom;
    // The scroll position asked for; shown clamped to the picture of the moment, so that
    // paging through pages of different sizes comes back to the same place.
    TPoint FScroll;
    // A picture whose Draw failed is not reported again until it changes.
    bool FDrawFailed = false;
    // The buffer holds the picture as it is now; a repaint only shows it.
    bool FBufferCurrent = false;
    bool FPaintingBuffer = false;
};
