#ifndef UPDATE_UPDATEUI_H
#define UPDATE_UPDATEUI_H

// UpdateUi: what the update procedure (UpdateProcedure.h) needs of the
// dialog and of the main program, called on the procedure's thread.

#include <string>

namespace update {

class UpdateUi {
public:
	virtual ~UpdateUi() = default;

	// The progress bar, 0 to 100.
	virtual void SetProgress(int percent) = 0;
	// The dialog's label.
	virtual void SetLabel(const std::string& text) = 0;
	// A message box titled "更新提示"; returns when it is closed.
	virtual void ShowMessage(const std::string& text) = 0;
	// A hand-shake message (UpdateMessage.h) to the main window, if any.
	virtual void Post(int message) = 0;
	// Closes the dialog, which ends the program.
	virtual void Close() = 0;
};

} // namespace update

#endif
