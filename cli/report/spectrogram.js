// The spectrogram of a file (--spectrogram): the page's script takes these
// functions, and a line of plots() that calls spectrogramfigure, only when
// the scan drew spectrograms (reportspectrogram.cpp puts them in), so that
// a page without them is the page it always was. Its record's part, r[7]:
// [columns, rows, levels (a column of rows after another, the lowest row
// first, in the steps of CODE), Nyquist Hz, seconds, bandwidth Hz or 0,
// 1 for a wall, upsampled-from Hz or 0].
// The levels as a BMP the browser draws in the plot, made only when the
// file is opened: magma at eleven points, as the PNG files.
var MAGMA=[[0,0,4],[20,14,54],[59,15,112],[100,26,128],[140,41,129],[183,55,121],[222,73,104],[247,112,92],[254,159,109],[254,207,146],[252,253,191]];
function magma(t){t=Math.min(Math.max(t,0),1)*10;var i=Math.min(Math.floor(t),9),f=t-i,a=MAGMA[i],b=MAGMA[i+1];return [0,1,2].map(function(k){return Math.round(a[k]+(b[k]-a[k])*f);});}
function bmp(w,h,levels,steps){
  var row=w*3,pad=(4-row%4)%4,size=54+(row+pad)*h,b=new Uint8Array(size),o=54,colours=[];
  function u32(at,v){b[at]=v&255;b[at+1]=v>>8&255;b[at+2]=v>>16&255;b[at+3]=v>>>24&255;}
  b[0]=66;b[1]=77;u32(2,size);u32(10,54);u32(14,40);u32(18,w);u32(22,h);b[26]=1;b[28]=24;u32(34,size-54);
  for(var q=0;q<=steps;q++)colours.push(magma(q/steps));
  for(var y=0;y<h;y++){for(var x=0;x<w;x++){var c=colours[Math.min(CODE[levels.charCodeAt(x*h+y)],steps)];b[o++]=c[2];b[o++]=c[1];b[o++]=c[0];}o+=pad;}
  var t="";for(var i=0;i<size;i+=8192)t+=String.fromCharCode.apply(null,b.subarray(i,Math.min(size,i+8192)));
  return "data:image/bmp;base64,"+btoa(t);
}
function nice(least){var p=1;while(p*10<=least)p*=10;while(p>least)p/=10;var m=[1,2,5,10];for(var i=0;i<4;i++)if(m[i]*p>=least)return m[i]*p;return 10*p;}
function spectrogramplot(name,g){
  var top=22,height=160,bottom=top+height,nyq=g[3],seconds=g[4];
  function yof(hz){return top+height*(1-Math.min(Math.max(hz/nyq,0),1));}
  var s=svgopen(W,bottom+36,"spectrogram of "+name);
  s+="<image x=\""+X0+"\" y=\""+top+"\" width=\""+WIDTH+"\" height=\""+height+"\" preserveAspectRatio=\"none\" href=\""+bmp(g[0],g[1],g[2],48)+"\"/>";
  var kstep=nice(nyq/1000*20/height);
  for(var k=0;k<=nyq/1000+1e-9;k+=kstep){var y=yof(k*1000);s+=line(X0-4,y,X0,y,"axis")+textat(X0-6,y+4,String(Math.round(k*10)/10),"end");}
  s+=ytitle(12,top+height/2,"kHz");
  var tstep=nice(seconds*64/WIDTH);
  for(var t=0;t<=seconds+1e-9;t+=tstep){var x=X0+t/seconds*WIDTH;s+=line(x,bottom,x,bottom+4,"axis")+textat(x,bottom+15,String(Math.round(t*100)/100),"middle");}
  s+=line(X0,bottom,X0+WIDTH,bottom,"axis")+textat(X0+WIDTH/2,bottom+31,"time (s)","middle");
  // The second mark's label at the right end: the two may lie close.
  function mark(hz,label,right){var y=yof(hz);s+=line(X0,y,X0+WIDTH,y,"sgband")+textat(right?X0+WIDTH-4:X0+4,y-4,label,right?"end":"start","sgbw");}
  if(g[5])mark(g[5],(g[6]?"wall ":"bandwidth ")+(g[5]/1000).toFixed(1)+" kHz",false);
  if(g[7])mark(g[7]/2,"upsampled from "+(g[7]/1000).toFixed(1)+" kHz: its Nyquist",true);
  return s+textat(X0+WIDTH,top-6,"colour: 0 dB (light) to \u2212120 dB (dark)","end")+"</svg>";
}
function spectrogramfigure(r){
  return figure(spectrogramplot(r[0],r[7]),"Spectrogram: the mean level over time, to the Nyquist frequency"+(r[7][5]?"; dotted: where the content ends":"")+"; the clipping areas are in the time strip above");
}
