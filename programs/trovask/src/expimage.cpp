// The image array of image mode: the boxes and polygons of the image cell
// written straight over the array. Not expanded yet; the driver already
// calls both steps where they belong in the flow.
#include "trovask.h"

void exp_image_boxes() {}

void exp_image_polygons() {}
