/*
 * Helpers behind the main-window tests. The fixture registers the test picture class and builds
 * and shows a fresh main form for each test. The helpers then drive that form with Qt input events
 * and read back the control states, the picture on show and the error boxes that the scripted
 * dialogs recorded. SetUp must run before any helper, since each one reads form, and TearDown
 * destroys the form before it unregisters the picture class.
 */
#include "MainFormSupport.h"

#include <QComboBox>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/qt/application.h"
#include "platform/system/threads.h"

std::vector<std::string> FilesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    // directory_iterator yields entries in no specified order, so the names are sorted to make
    // comparisons between runs stable.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool PumpUntil(const std::function<bool()>& done)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    // done() is tested before the deadline, and once more on return, so a condition met right at
    // the limit still counts as success.
    while (!done() && std::chrono::steady_clock::now() < limit) {
        QCoreApplication::processEvents();
        // Runs the calls that other threads queued for the GUI thread, without blocking, so that
        // work handed back from them can finish.
        CheckSynchronize(0);
        std::this_thread::yield();
    }
    return done();
}

// SetUp resets this to zero, so each test counts only its own reads.
int TTestPicture::Reads = 0;

void TTestPicture::Draw(TCanvas& canvas, const TRect& rect)
{
    canvas.Brush.Color = clRed;
    canvas.FillRect(rect);
}

void TTestPicture::LoadFromStream(TStream& stream)
{
    ++Reads;
    unsigned char bytes[5] = {};
    // A stream shorter than five bytes, or one without the "PGT" header, throws and leaves the
    // size unchanged. The read still counts in Reads.
    if (stream.Read(bytes, 5) != 5 || bytes[0] != 'P' || bytes[1] != 'G' || bytes[2] != 'T')
        throw EInvalidGraphic("Not a test picture");
    // For example, the bytes "PGT", 3, 2 that MakeTestPicture writes give a 3x2 picture.
    FWidth = bytes[3];
    FHeight = bytes[4];
}

void PrintTo(const ControlState& s, std::ostream* out)
{
    *out << "{label \"" << s.Label << "\", pages " << (s.PagesEnabled ? "enabled" : "disabled") << " [";
    for (const auto& e : s.Entries) *out << e << " ";
    *out << "] selected " << s.Selected << ", back " << s.Back << ", next " << s.Next << ", extract " << s.Extract
         << ", extract all " << s.ExtractAll << ", box1 " << s.Box1Enabled << "/" << s.Box1Checked << ", box2 "
         << s.Box2Enabled << "/" << s.Box2Checked << "}";
}

void MainFormTest::SetUp()
{
    // Reset before the form exists, so reads made while it is built are counted too.
    TTestPicture::Reads = 0;
    TPicture::RegisterFileFormat("pgt", "Test pictures", GraphicClassOf<TTestPicture>("TTestPicture"));
    form = MakeForm<TMainForm>();
    form->Show();
}

void MainFormTest::TearDown()
{
    form.reset();
    TPicture::UnregisterGraphicClass(GraphicClassOf<TTestPicture>("TTestPicture"));
}

void MainFormTest::Open(const std::string& file)
{
    dialogs.ChooseFile(file);
    Click(form->tbLoad);
}

void MainFormTest::OpenCancelled()
{
    dialogs.CancelFile();
    Click(form->tbLoad);
}

void MainFormTest::Click(TToolButton* button) { QTest::mouseClick(button->Widget(), Qt::LeftButton); }

void MainFormTest::Click(TCheckBox* box) { QTest::keyClick(box->Widget(), Qt::Key_Space); }

void MainFormTest::Choose(int index)
{
    auto* combo = qobject_cast<QComboBox*>(form->cbPages->Widget());
    // A fatal assertion here returns only from Choose, not from the calling test.
    ASSERT_NE(combo, nullptr);
    ASSERT_TRUE(combo->isEnabled());
    // What a choice in the drop-down list does: select, then report the activation.
    combo->setCurrentIndex(index);
    Q_EMIT combo->activated(index);
}

ControlState MainFormTest::State() const
{
    ControlState s;
    s.Label = form->Label1->Caption();
    s.PagesEnabled = form->cbPages->Enabled();
    // Copies each entry in list order, so Entries compares equal only when both order and text
    // match.
    for (int i = 0; i < form->cbPages->Items().Count(); ++i) s.Entries.push_back(form->cbPages->Items()[i]);
    s.Selected = form->cbPages->ItemIndex();
    s.Back = form->ToolButton5->Enabled();
    s.Next = form->ToolButton6->Enabled();
    s.Extract = form->ToolButton8->Enabled();
    s.ExtractAll = form->ToolButton3->Enabled();
    s.Box1Enabled = form->CheckBox1->Enabled();
    s.Box1Checked = form->CheckBox1->Checked();
    s.Box2Enabled = form->CheckBox2->Enabled();
    s.Box2Checked = form->CheckBox2->Checked();
    return s;
}

std::string MainFormTest::Shown() const
{
    TGraphic* graphic = form->Image1->Picture().Graphic();
    // With no graphic the result is the empty string, which tests compare against.
    if (!graphic) return "";
    return std::string(graphic->ClassName()) + " " + std::to_string(graphic->Width()) + "x" +
           std::to_string(graphic->Height());
}

std::vector<std::string> MainFormTest::Errors() const
{
    std::vector<std::string> texts;
    for (const auto& message : dialogs.Messages) {
        // Each recorded message must be an error box titled with the application title. A message
        // that fails these checks still has its text returned.
        EXPECT_EQ(message.Icon, TMessageIcon::Error);
        EXPECT_EQ(message.Title, Application->Title());
        texts.push_back(message.Text);
    }
    return texts;
}
