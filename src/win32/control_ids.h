#pragma once
// The main window's control ids and the names that tests and automation use
// to pick a control. The numbers are part of what other programs see (a
// screen reader or a test finds a control by its id), so they never change.

namespace veldrix {

enum ControlId : int {
  kIdStartStop = 1001,
  kIdEnterHead = 1002,
  kIdSample = 1003,  // never visible
  kIdInvert = 1004,
  kIdTargetPlus1 = 1005,
  kIdTargetMinus1 = 1006,
  kIdTargetPlus100 = 1007,
  kIdTargetMinus100 = 1008,
  kIdHeadPlus100 = 1009,
  kIdHeadPlus1000 = 1010,
  kIdHeadMinus100 = 1011,
  kIdHeadMinus1000 = 1012,
  kIdApplyGeometry = 1013,
  kIdRestoreGeometry = 1014,
  kIdScale = 1015,
  kIdCaptureWidth = 1016,
  kIdCaptureHeight = 1017,
  kIdCaptureLeft = 1018,
  kIdHeadDevice = 1019,
  kIdChangedDevice = 1020,
  kIdSecondSampleX = 1021,
  kIdFirstSampleX = 1022,
  kIdRowOffset = 1023,
  kIdTargetDevice = 1024,
  kIdChangedState = 1025,
  kIdPortChoice = 1026,
  kIdPicture = 1027,
  kIdSettingsPanel = 1028,
  kIdStatusBar = 1029,
  kIdScaleLabel = 2001,
  kIdCaptureWidthLabel = 2002,
  kIdCaptureHeightLabel = 2003,
  kIdCaptureLeftLabel = 2004,
  kIdSecondSampleXLabel = 2005,
  kIdFirstSampleXLabel = 2006,
  kIdRowOffsetLabel = 2007,
};

struct ControlName {
  ControlId id;
  const char* name;
};

// Selector names ("name=start_stop" in the test helper).
inline constexpr ControlName kControlNames[] = {
    {kIdStartStop, "start_stop"},
    {kIdEnterHead, "enter_head"},
    {kIdSample, "sample"},
    {kIdInvert, "invert"},
    {kIdTargetPlus1, "target_plus_1"},
    {kIdTargetMinus1, "target_minus_1"},
    {kIdTargetPlus100, "target_plus_100"},
    {kIdTargetMinus100, "target_minus_100"},
    {kIdHeadPlus100, "head_plus_100"},
    {kIdHeadPlus1000, "head_plus_1000"},
    {kIdHeadMinus100, "head_minus_100"},
    {kIdHeadMinus1000, "head_minus_1000"},
    {kIdApplyGeometry, "apply_geometry"},
    {kIdRestoreGeometry, "restore_geometry"},
    {kIdScale, "scale"},
    {kIdCaptureWidth, "capture_width"},
    {kIdCaptureHeight, "capture_height"},
    {kIdCaptureLeft, "capture_left"},
    {kIdHeadDevice, "head_device"},
    {kIdChangedDevice, "changed_device"},
    {kIdSecondSampleX, "second_sample_x"},
    {kIdFirstSampleX, "first_sample_x"},
    {kIdRowOffset, "row_offset"},
    {kIdTargetDevice, "target_device"},
    {kIdChangedState, "changed_state"},
    {kIdPortChoice, "port_choice"},
    {kIdPicture, "picture"},
    {kIdSettingsPanel, "settings_panel"},
    {kIdStatusBar, "status_bar"},
    {kIdScaleLabel, "scale_label"},
    {kIdCaptureWidthLabel, "capture_width_label"},
    {kIdCaptureHeightLabel, "capture_height_label"},
    {kIdCaptureLeftLabel, "capture_left_label"},
    {kIdSecondSampleXLabel, "second_sample_x_label"},
    {kIdFirstSampleXLabel, "first_sample_x_label"},
    {kIdRowOffsetLabel, "row_offset_label"},
};

}  // namespace veldrix
