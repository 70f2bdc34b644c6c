#pragma once
// Drives the main window the way a user does: clicks, key presses and list choices reach its
// controls through Qt, dialogs answer from a script, and the controls' states are read back.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ImageFixtures.h"
#include "app/pgMainForm.h"
#include "platform/dialogs/scripted_dialogs.h"

// The names of the files in a folder, sorted.
std::vector<std::string> FilesIn(const std::filesystem::path& folder);

// Runs the GUI thread's events and synchronised calls until done() holds; false when it still
// does not after a minute. Bounded by real time only so that a fault ends the test instead of
// hanging it: a loaded machine under a sanitizer takes its time.
bool PumpUntil(const std::function<bool()>& done);

// A picture class of the tests' own for the made-up extension "pgt": "PGT", then its width
// and height as one byte each. Counts the files it reads.
class TTestPicture : public TGraphic {
public:
    PAGOLIN_CLASS_NAME(TTestPicture)
    static int Reads;
    void Draw(TCanvas& canvas, const TRect& rect) override;
    bool GetEmpty() override { return FWidth == 0; }
    int GetWidth() override { return FWidth; }
    int GetHeight() override { return FHeight; }
    void SetWidth(int value) override { FWidth = value; }
    void SetHeight(int value) override { FHeight = value; }
    void LoadFromStream(TStream& stream) override;
    void SaveToStream(TStream&) override {}

private:
    int FWidth = 0;
    int FHeight = 0;
};

// Everything the state table of the main window names, read from the controls.
struct ControlState {
    std::string Label;
    bool PagesEnabled = false;
    std::vector<std::string> Entries;
    int Selected = -1;
    bool Back = false, Next = false, Extract = false, ExtractAll = false;
    bool Box1Enabled = false, Box1Checked = false, Box2Enabled = false, Box2Checked = false;
    friend bool operator==(const ControlState&, const ControlState&) = default;
};
void PrintTo(const ControlState& state, std::ostream* out);

class MainFormTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The user picks the file in the open dialog.
    void Open(const std::string& file);
    void OpenCancelled();
    void Click(TToolButton* button);
    void Click(TCheckBox* box);
    // The user picks entry index in the page list.
    void Choose(int index);

    ControlState State() const;
    // The picture on show: "" when none, else its class and size ("TBitmap 12x7").
    std::string Shown() const;
    // The texts of the error boxes shown so far.
    std::vector<std::string> Errors() const;

    fixtures::TempDir dir;
    TScriptedDialogs dialogs;
    ScopedDialogService installed{dialogs};
    FormPtr<TMainForm> form;
};
