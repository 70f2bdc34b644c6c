#pragma once
// A dialog service for tests: each dialog takes the next scripted answer, and every request
// and message is recorded. Install it with ScopedDialogService.

#include <deque>
#include <string>
#include <vector>

#include "dialogs.h"

class TScriptedDialogs : public TDialogService {
public:
    struct Message {
        std::string Title;
        std::string Text;
        TMessageIcon Icon = TMessageIcon::None;
        TMessageButtons Buttons = TMessageButtons::OK;
    };

    // Scripts the next file dialog: the user types name, chooses filter entry filterIndex
    // (0 keeps the request's entry) and accepts, or cancels. A save dialog adds the chosen
    // entry's extension to a name typed without one, as the real dialog does.
    void ChooseFile(std::string name, int filterIndex = 0)
    {
        FFileAnswers.push_back({true, std::move(name), filterIndex});
    }
    void CancelFile() { FFileAnswers.push_back({}); }
    void ChooseFolder(std::string folder) { FFolderAnswers.push_back({true, std::move(folder)}); }
    void CancelFolder() { FFolderAnswers.push_back({}); }
    // Scripts the button pressed in the next message box; unscripted boxes answer their
    // first button (OK or Yes).
    void AnswerMessage(TModalResult result) { FMessageAnswers.push_back(result); }

    TFileDialogAnswer RunFileDialog(const TFileDialogRequest& request) override
    {
        FileRequests.push_back(request);
        TFileDialogAnswer answer = NextAnswer(FFileAnswers);
        if (answer.Accepted && answer.FilterIndex == 0) answer.FilterIndex = request.FilterIndex;
        if (answer.Accepted && request.Kind == TFileDialogKind::Save)
            answer.FileName =
                WithSaveDialogExtension(answer.FileName, request.Filters, answer.FilterIndex, request.DefaultExt);
        return answer;
    }

    TFolderAnswer BrowseForFolder(const TFolderRequest& request) override
    {
        FolderRequests.push_back(request);
        return NextAnswer(FFolderAnswers);
    }

    TModalResult ShowMessageBox(const std::string& title, const std::string& text, TMessageIcon icon,
                                TMessageButtons buttons) override
    {
        Messages.push_back({title, text, icon, buttons});
        if (!FMessageAnswers.empty()) {
            TModalResult result = FMessageAnswers.front();
            FMessageAnswers.pop_front();
            return result;
        }
        return buttons == TMessageButtons::YesNo || buttons == TMessageButtons::YesNoCancel ? mrYes : mrOk;
    }

    // True when every scripted answer was used.
    bool ScriptUsedUp() const { return FFileAnswers.empty() && FFolderAnswers.empty() && FMessageAnswers.empty(); }

    std::vector<TFileDialogRequest> FileRequests;
    std::vector<TFolderRequest> FolderRequests;
    std::vector<Message> Messages;
    // Dialogs shown with no answer scripted (they answered "cancelled").
    int UnscriptedDialogs = 0;

private:
    // The next scripted answer; "cancelled" (and counted) when none is left.
    template <class Answer>
    Answer NextAnswer(std::deque<Answer>& answers)
    {
        if (answers.empty()) {
            ++UnscriptedDialogs;
            return {};
        }
        Answer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::deque<TFileDialogAnswer> FFileAnswers;
    std::deque<TFolderAnswer> FFolderAnswers;
    std::deque<TModalResult> FMessageAnswers;
};
