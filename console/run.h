// The program runner's calls that other console areas make.
#pragma once

// Takes one sample of the frame's CPU use for the performance monitor.
void record_resource_data();
