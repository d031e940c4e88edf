#pragma once
// How far apart two device values of the same pixel land, measured as the
// difference map and the report measure it: both through a
// CMSLab16Transform of the device, compared by CIEDE2000 (DeltaE2000).

#include "cms/pixel_type.h"

class CMSLab16Transform;

// For `count` pixels whose device values by two roads are `first` and
// `second` (`samples` colour samples a pixel each, of the device `lab`
// measures): writes each pixel's ΔE2000 in hundredths, rounded, at most
// 65535, to `deltae`, and, unless `lightness` is null, the L* of the first
// road (0..100 as 0..65535) to `lightness`. `lab` is borrowed and may be
// shared by threads calling this at once.
void MeasureDeviceDifferences(const CMSLab16Transform& lab, const ISSample* first, const ISSample* second,
                              int samples, int count, ISSample* deltae, ISSample* lightness);
