// Set Transparency's windows: the dialog (preview with zoom buttons, the
// method choices, the colour button and "Edit mask"), the transparent-colour
// chooser and the mask editor.  What they decide lives in
// TransparencyDialogModel and MaskEditorModel.
#pragma once

#include <cstdint>

class QDialog;
class QWidget;

namespace lmx {

class TransparencyDialogModel;
class MaskEditorModel;
class UserPrompt;
struct ImageRecord;

// The dialog for `model`, not shown yet; the model must outlive it.
// Children: "transparencyPreview", "methodNone", "methodColour",
// "methodMask", "colourButton", "editMask", "zoomIn", "zoomOut", "zoom100",
// "transparencyOk", "transparencyCancel".
QDialog* CreateTransparencyDialog(QWidget* parent, TransparencyDialogModel& model);
// Modal; true on OK (the model then holds the chosen parameters).
bool RunTransparencyDialog(QWidget* parent, TransparencyDialogModel& model);

// The transparent-colour chooser on the first frame of `image`: a click on
// the picture picks its pixel's raw value (index or colour), the colour
// button picks from the palette or a colour dialog.  `value` is read and,
// on OK, written (a colour carries bit 31).  Children: "chooserView",
// "chooserText", "chooserSwatch", "chooserColour", "chooserOk".
QDialog* CreateColourChooser(QWidget* parent, const ImageRecord* image, uint32_t* value);

// The mask editor for `model`.  Children: "maskView", "maskDepth",
// "maskLevel", "maskStatus", "maskOk", "maskCancel"; the menu actions
// "maskCopy", "maskPaste", "maskPencil", "maskFill", "maskDecrease",
// "maskIncrease", "maskOnly", "maskZoomIn", "maskZoomOut", "maskZoom100".
QDialog* CreateMaskEditor(QWidget* parent, MaskEditorModel& model, UserPrompt& prompt);

}  // namespace lmx
