#pragma once
// Inline bodies of IVPeakAvgMeterControl (a template).
