#include "tone_stepper.h"

int main()
{
    return run_tone_stepper();
}
