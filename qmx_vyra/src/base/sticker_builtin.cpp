#include "qmx_vyra/src/base/sticker_manager.h"

namespace osn::_details
{
// The image ids are the names of the built-in sticker archive's files.
const char* const builtin_sticker_document = R"({"version":"0.1.3","packages":[
{"id":"B7PkR9sCt8wgp4pXwxb-uuIu1ys","name":"Favorites","icons":{"active":"oWwIQ05_GwbGn9t-qJcR8KiHoEw",
"default":"0aIG1E208lQSCx89a2EJApxrtdA","active_dark":"UmHc1IupymosSBRDZJ7ijVus2PQ",
"default_dark":"saSAqLAQzV747AlOQC-fpreR43U"},"stickers":[]},
{"id":"D331B7UYs24kvtSsf_13g1_2jV8","name":"Zuzu","icons":{"active":"W6EHoJyrG6XRTC_r7A9e-w7STQk",
"default":"PdwrCxsiE4U_Pz-ygh34-___LN8","active_dark":"hdCetlAK7J9wgqj9egfP2MvyReI",
"default_dark":"Xc3s-uY1d0f8D12TopZCDKD-N1o"},"stickers":[
{"id":"6uoSqW796CeuUybKwtfqF89QWQw","name":"Joyful","tags":["Joyful"]},
{"id":"YhPOeC2tnVb0OzzgJk__EyWiDc0","name":"Smug","tags":["Smug"]},
{"id":"Wj09UdLzuKEKUlWAm_rtBISW6uw","name":"Hopeful","tags":["Hopeful"]},
{"id":"A8jjWvTXP3Nbo3RFTbPtB8OSSLY","name":"Clever","tags":["Clever"]},
{"id":"Q6xFf-ZjU1feqpZ3A8b80-IRzPY","name":"Jealous","tags":["Jealous"]},
{"id":"oO51I5PvXQJCIPTIhV4OPF8iDGk","name":"Hmm...","tags":["Hmm..."]},
{"id":"SaMxToIk_s0f_KZpc0an_URfr8g","name":"Question","tags":["Question"]},
{"id":"4auNXNv3eYvxjqSxfHSEQu-bkRQ","name":"What!_","tags":["What!_"]},
{"id":"PAD3yzijq9xUxcc9XoOmQCeP18Y","name":"Oops","tags":["Oops"]},
{"id":"0zFDLyru8ynIxMUQcdXa7v0FMGw","name":"Umm...","tags":["Umm..."]},
{"id":"_rqDwBwi9A4XBLyp6AUOZKW9meQ","name":"Okie...","tags":["Okie..."]},
{"id":"pgxmVPzSfSH68nGP5hIAeuSK_I8","name":"Nervous","tags":["Nervous"]},
{"id":"bDdBgXVG6S8GENONQr3INh0Dp9I","name":"Bruh","tags":["Bruh"]},
{"id":"8h2Vaa9urSjX4wDhCudODCDW01s","name":"Furious","tags":["Furious"]},
{"id":"Q7BO2E_a7PzRTXqtIErCkpH3skE","name":"Ewww","tags":["Ewww"]},
{"id":"FP0TU-aT2UI_1mPv1secHbqvdrc","name":"Dizzy","tags":["Dizzy"]},
{"id":"OSgl02VIoPHJQnctvAUqSYgj_os","name":"Sad","tags":["Sad"]},
{"id":"flGjRtW4K7Da-7LyuwUvjhnuLVI","name":"Crying","tags":["Crying"]},
{"id":"oAGswLZssANZbIzCResU8R_J6kY","name":"HeartEyes","tags":["HeartEyes"]},
{"id":"pAsHw54pWvX66dxAUuNc0RDPIrw","name":"Crazy","tags":["Crazy"]},
{"id":"UROMx3t1dxQBnpCkDpGT_DngKFM","name":"Sigh","tags":["Sigh"]},
{"id":"tfOAG55nTHDk5GLNIhAnx8KzCCE","name":"Plsssss","tags":["Plsssss"]},
{"id":"woKtzQTR2xdmDWTYA_GtylkXv2U","name":"Sorry","tags":["Sorry"]},
{"id":"iuQz5DV1ufR4bxifQXmfrTqpt5s","name":"Clapping","tags":["Clapping"]},
{"id":"FDUAK36bKS-VU5wRyvzLllpWEVk","name":"OMG","tags":["OMG"]},
{"id":"9xMWch4Jik3iXLfNCYCmbzX-DRI","name":"Cursing","tags":["Cursing"]},
{"id":"renk4cs1EWblr9DhcLsCaOqj5uU","name":"Smiley","tags":["Smiley"]},
{"id":"70Atyb384AITS1zXZScQvIArcmQ","name":"No Way","tags":["No","Way"]},
{"id":"S_BxcUA1AT14RFyPapHklmZDci4","name":"Messyy","tags":["Messyy"]},
{"id":"hrottzQpVgVHI7fT8dyRqYWoRtg","name":"Welcome","tags":["Welcome"]},
{"id":"EAsIlE889rU34FBZ9rRGQzwoFB0","name":"lol","tags":["lol"]},
{"id":"frXE5PCZO25gHF-fJ4RPQYG6fpE","name":"Scared","tags":["Scared"]},
{"id":"2rgWICEBLUp46W235KIUSe2OmJo","name":"Hug","tags":["Hug"]}]}]})";
} // namespace osn::_details
