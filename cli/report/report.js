(function(){
var R=clipscopereport,cols=R.columns,rows=R.rows,N=rows.length,PAGE=100;
// The filters: each kind of problem, then the files of none ("clean").
var KINDS=R.kinds.concat([["clean","No problem",0]]),CLEAN=KINDS.length-1,ALL=0;
var verdictcol=-1,counts=KINDS.map(function(){return 0;});
KINDS.forEach(function(k){ALL|=k[2];});
cols.forEach(function(c,i){if(c[2]==="verdict")verdictcol=i;});
function failed(r){return r.length===3;}
function worst(mask){for(var k=0;k<CLEAN;k++)if(mask&KINDS[k][2])return KINDS[k][0];return "clean";}
// Worse kinds weigh more than all the lighter ones together.
function severity(mask){var s=0;for(var k=0;k<CLEAN;k++)if(mask&KINDS[k][2])s+=1<<(CLEAN-k);return s;}
rows.forEach(function(r){if(!r[1])counts[CLEAN]++;else for(var k=0;k<CLEAN;k++)if(r[1]&KINDS[k][2])counts[k]++;});
function esc(t){return String(t).replace(/[&<>"']/g,function(c){return {"&":"&amp;","<":"&lt;",">":"&gt;","\"":"&quot;","'":"&#39;"}[c];});}
// Whole pixels as the program rounds them: halves to the even neighbour.
function px(v){var r=Math.round(v);if(r-v===0.5&&r%2!==0)r-=1;return r;}
var CODE=new Int16Array(128);
(function(){var n=0;for(var c=35;c<127;c++)if(c!==60&&c!==92)CODE[c]=n++;})();
function unpack(s,n){
  var out=[],last=0,i=0;
  while(i<s.length&&out.length<n){
    var c=CODE[s.charCodeAt(i++)];
    if(c<81){last+=Math.floor(c/9)-4;out.push(last);last+=c%9-4;out.push(last);}
    else if(c===81){last+=CODE[s.charCodeAt(i++)]-45;out.push(last);}
    else if(c===82){last=CODE[s.charCodeAt(i)]*90+CODE[s.charCodeAt(i+1)];i+=2;out.push(last);}
    else for(var k=4<<(c-83);k>0;k--)out.push(last);
  }
  return out;
}

// ---- A file's plots, drawn as reportplots.cpp draws them ----
function Path(){this.p=[];}
Path.prototype.add=function(x,y){
  var p=this.p,n=p.length;
  if(n&&p[n-1][0]===x&&p[n-1][1]===y)return;
  if(n>=2){var a=p[n-2],b=p[n-1];if((a[1]===b[1]&&b[1]===y)||(a[0]===b[0]&&b[0]===x))p.pop();}
  p.push([x,y]);
};
Path.prototype.text=function(close){
  var p=this.p;if(!p.length)return "";
  var d="M"+p[0][0]+","+p[0][1];if(p.length>1)d+="l";
  for(var i=1;i<p.length;i++){var dx=p[i][0]-p[i-1][0],dy=p[i][1]-p[i-1][1];if(i>1&&dx>=0)d+=" ";d+=dx;if(dy>=0)d+=",";d+=dy;}
  return close?d+"z":d;
};
function textat(x,y,t,anchor,cls){return "<text x=\""+px(x)+"\" y=\""+px(y)+"\""+(anchor?" text-anchor=\""+anchor+"\"":"")+(cls?" class=\""+cls+"\"":"")+">"+esc(t)+"</text>";}
function line(x1,y1,x2,y2,cls){return "<path class=\""+cls+"\" d=\"M"+px(x1)+","+px(y1)+"L"+px(x2)+","+px(y2)+"\"/>";}
function svgopen(w,h,label){return "<svg width=\""+w+"\" height=\""+h+"\" viewBox=\"0 0 "+w+" "+h+"\" role=\"img\" aria-label=\""+esc(label)+"\">";}
function ytitle(x,y,t){return "<text transform=\"translate("+px(x)+","+px(y)+") rotate(-90)\" text-anchor=\"middle\">"+esc(t)+"</text>";}
var SUP=["\u2070","\u00b9","\u00b2","\u00b3","\u2074","\u2075","\u2076","\u2077","\u2078","\u2079"];
function pow10(k){if(k===0)return "1";if(k===1)return "10";return "10"+String(k).split("").map(function(d){return SUP[d];}).join("");}
var W=620,X0=50,WIDTH=556;
function tailsplot(name,t){
  var bins=256,top=20,height=110,bottom=130,left0=X0,left1=X0+bins+44,dec=t[0],h=unpack(t[3],2*bins);
  var s=svgopen(W,bottom+36,"histogram tails of "+name),step=dec<=6?1:2;
  for(var k=0;k<=dec;k+=step){var y=bottom-k/dec*height;s+=line(left0,y,left1+bins,y,"grid");s+=textat(left0-4,y+4,pow10(k),"end");}
  s+=ytitle(12,top+height/2,"count");
  var sides=[[0,left0,0,["\u221232768","\u221224576","\u221216384"]],[bins,left1,49152,["16384","24576","32767"]]];
  sides.forEach(function(sd){
    var p=new Path(),x0=sd[1],o=sd[0];
    p.add(px(x0),bottom);
    for(var i=0;i<bins;i++)p.add(px(x0+i),bottom-h[o+i]);
    p.add(px(x0+bins),bottom-h[o+bins-1]);p.add(px(x0+bins),bottom);
    s+="<path class=\"hist\" d=\""+p.text(true)+"\"/>"+line(x0,bottom,x0+bins,bottom,"axis");
    for(var k=0;k<3;k++){var x=x0+k*bins/2;s+=line(x,bottom,x,bottom+4,"axis")+textat(x,bottom+15,sd[3][k],k===0?"start":k===2?"end":"middle");}
  });
  s+=textat((left0+left1+bins)/2,bottom+31,"sample value (both channels, bins of 64 values)","middle");
  function mark(slot,low){
    if(slot<0)return;
    var sd=sides[low?0:1],x0=sd[1],x=x0+(slot-sd[2])/64,inside=x>=x0&&x<=x0+bins,v=slot-32768;
    x=Math.min(Math.max(x,x0),x0+bins);
    s+=line(x,top-6,x,bottom,"level");
    var label=(low?"clip min ":"clip max ")+(v<0?"\u2212"+(-v):String(v))+(inside?"":" (off scale)");
    var left=low?x-x0>120:x0+bins-x<120;
    s+=textat(left?x-4:x+4,top-8,label,left?"end":"start","lv");
  }
  mark(t[1],true);mark(t[2],false);
  return s+"</svg>";
}
function runsof(list){var out=[],end=0;for(var i=0;i<list.length;i+=2){var f=end+list[i];end=f+list[i+1];out.push([f,end]);}return out;}
function runspath(runs,y,shape){var d="",last=0;runs.forEach(function(r){d+=(d===""?"M"+r[0]+","+y:"m"+(r[0]-last)+",0")+shape(r[1]-r[0]);last=r[0];});return d;}
function two(n){return (n<10?"0":"")+n;}
function clock(t){return t>=3600?Math.floor(t/3600)+":"+two(Math.floor(t/60)%60)+":"+two(t%60):Math.floor(t/60)+":"+two(t%60);}
var STEPS=[1,2,5,10,15,30,60,120,300,600,900,1800,3600,7200,18000,36000];
function timeplot(name,t){
  var top=18,height=30,bottom=48,loud=t[4],axis=bottom+(loud?7:0),seconds=t[0]/t[1];
  var s=svgopen(W,axis+34,"time strip of "+name);
  s+="<rect class=\"strip\" x=\""+X0+"\" y=\""+top+"\" width=\""+WIDTH+"\" height=\""+height+"\"/>";
  function xof(at){return X0+(seconds>0?Math.min(Math.max(at/seconds,0),1)*WIDTH:0);}
  var step=STEPS[STEPS.length-1];
  for(var i=0;i<STEPS.length;i++)if(seconds/STEPS[i]<=8){step=STEPS[i];break;}
  for(var at=0;at<=seconds+1e-9;at+=step){var x=xof(at);s+=line(x,bottom,x,axis+4,"axis")+textat(x,axis+15,clock(at),"middle");}
  var areas=runspath(runsof(t[3]),top,function(w){return "h"+w+"v"+height+"h"+(-w)+"z";});
  if(areas)s+="<path class=\"area\" d=\""+areas+"\"/>";
  var n=t[2],legend=n+" clipping area"+(n===1?"":"s")+(n>=1000?" (the first 1000 marked)":"");
  if(loud){
    var overs=runspath(runsof(loud[2]),bottom,function(w){return "h"+w+"l3,6h"+(-w-6)+"z";});
    if(overs)s+="<path class=\"overs\" d=\""+overs+"\"/>";
    if(loud.length>3){
      var ox=loud[3];
      s+=line(ox,top-6,ox,bottom,"over")+"<path class=\"overmark\" d=\"M"+(ox-4)+","+(top-12)+"h8l-4,6z\"/>";
      legend+="; first true-peak over at "+loud[4]+" s ("+loud[0]+" over"+(loud[0]===1?"":"s")+(loud[0]>loud[1]?", the first "+loud[1]+" marked":"")+")";
    }
  }
  s+=textat(X0,top-5,legend,"start")+textat(X0+WIDTH/2,axis+31,"time (m:ss)","middle");
  return s+"</svg>";
}
var TICKS=[10,20,50,100,200,500,1000,2000,5000,10000,20000,50000,100000];
function spectrumplot(name,sp,rate){
  var top=22,height=130,bottom=152,lastbin=sp[1],n=2*lastbin,fmin=rate/n,fmax=rate/2,dbtop=sp[0],dbbottom=-120;
  function xof(f){return X0+Math.log(f/fmin)/Math.log(fmax/fmin)*WIDTH;}
  function yof(db){return top+(dbtop-Math.min(Math.max(db,dbbottom),dbtop))/(dbtop-dbbottom)*height;}
  var s=svgopen(W,bottom+36,"spectrum of "+name);
  for(var db=dbbottom;db<=dbtop+1e-9;db+=20){var y=yof(db);s+=line(X0,y,X0+WIDTH,y,"grid")+textat(X0-4,y+4,db<0?"\u2212"+px(-db):String(px(db)),"end");}
  s+=ytitle(12,top+height/2,"dB");
  TICKS.forEach(function(f){if(f<fmin*0.999||f>fmax*1.001)return;var x=xof(f);s+=line(x,top,x,bottom,"grid")+textat(x,bottom+15,f>=1000?px(f/1000)+"k":String(px(f)),"middle");});
  s+=line(X0,bottom,X0+WIDTH,bottom,"axis")+textat(X0+WIDTH/2,bottom+31,"frequency (Hz)","middle");
  var columns=[],last=-1;
  for(var k=1;k<=lastbin;k++){var c=px(xof(k*rate/n));if(c!==last){columns.push(c);last=c;}}
  function series(packed){var ys=unpack(packed,columns.length),p=new Path();for(var i=0;i<columns.length;i++)p.add(columns[i],ys[i]);return p.text(false);}
  s+="<path class=\"smax\" d=\""+series(sp[2])+"\"/><path class=\"smean\" d=\""+series(sp[3])+"\"/>";
  if(sp.length>4){var bx=sp[4],left=bx-X0>160;s+=line(bx,top,bx,bottom,"band")+textat(left?bx-4:bx+4,bottom-6,"bandwidth "+sp[5]+" Hz",left?"end":"start","bw");}
  var lx=X0+WIDTH-150;
  s+=line(lx,top-9,lx+22,top-9,"smean")+textat(lx+26,top-5,"mean","start")+line(lx+70,top-9,lx+92,top-9,"smax")+textat(lx+96,top-5,"maximum","start");
  return s+"</svg>";
}
function figure(svg,caption){return "<figure>"+svg+"<figcaption>"+caption+"</figcaption></figure>";}
function plots(r){
  var f="";
  if(r[4])f+=figure(tailsplot(r[0],r[4]),"Histogram tails: counts of both channels from half scale outwards (log scale); dashed: the clipping levels");
  if(r[5])f+=figure(timeplot(r[0],r[5]),"Where the clipping areas lie in the track"+(r[5][4]?"; dash-dot: the first true-peak over; triangles under the strip: the true-peak overs":""));
  if(r[6])f+=figure(spectrumplot(r[0],r[6],r[5][1]),"Spectrum (1024-point blocks): solid the mean, dashed the maximum"+(r[6].length>4?"; dotted: where the content ends":""));
  return f;
}

// ---- The summary's plots ----
function bars(title,labels,values,classes){
  var h=labels.length*18+24,most=1,s=svgopen(320,h,title);
  values.forEach(function(v){if(v>most)most=v;});
  s+=textat(0,12,title,"start");
  labels.forEach(function(l,i){var y=20+i*18,w=Math.round(values[i]/most*170);
    s+=textat(80,y+12,l,"end")+"<rect class=\""+classes[i]+"\" x=\"86\" y=\""+y+"\" width=\""+w+"\" height=\"14\"/>"+textat(90+w,y+12,String(values[i]),"start");});
  return s+"</svg>";
}
function histogram(title,values,step){
  if(!values.length)return "";
  var lo=Infinity,hi=-Infinity;
  values.forEach(function(v){var b=Math.floor(v/step);if(b<lo)lo=b;if(b>hi)hi=b;});
  var n=hi-lo+1,bins=new Array(n).fill(0),most=0;
  values.forEach(function(v){bins[Math.floor(v/step)-lo]++;});
  bins.forEach(function(c){if(c>most)most=c;});
  var w=Math.max(2,Math.min(24,Math.floor(260/n))),s=svgopen(320,132,title);
  s+=textat(0,12,title,"start");
  bins.forEach(function(c,i){var bh=Math.round(c/most*80);if(c)s+="<rect class=\"barh\" x=\""+(30+i*w)+"\" y=\""+(100-bh)+"\" width=\""+Math.max(1,w-1)+"\" height=\""+bh+"\"><title>"+esc((lo+i)*step)+": "+c+"</title></rect>";});
  s+=line(30,100,30+n*w,100,"axis")+textat(30,114,String(lo*step),"start")+textat(30+n*w,114,String((hi+1)*step),"end")+textat(0,96,String(most),"start");
  return s+"</svg>";
}
function column(name){var col=-1;cols.forEach(function(c,i){if(c[2]===name)col=i;});return col;}
// The figures whose spread over the files is drawn, by name: [name, title, bin width].
var SPREADS=[["integrated_lufs","Integrated loudness (LUFS)",1],["true_peak_dbtp","True peak (dBTP)",0.5],["dr","Dynamic range (DR)",1]];
// The figures of a few values, each drawn as files per value and offered
// as a filter: [name, title].
var CHOICES=[["origin","Origin"]];
// A choice column's values, the most frequent first ("-": not known).
function choicevalues(col){
  var n={},v=[];
  rows.forEach(function(r){if(!failed(r)){var t=r[3][col];if(!(t in n)){n[t]=0;v.push(t);}n[t]++;}});
  v.sort(function(a,b){return n[b]-n[a]||(a<b?-1:a>b?1:0);});
  return {values:v,counts:v.map(function(t){return n[t];})};
}
function charts(){
  var order=[];KINDS.forEach(function(k,i){if(i!==CLEAN)order.push(i);});order.push(CLEAN);
  var c=bars("Files per kind of problem",order.map(function(i){return KINDS[i][0];}),order.map(function(i){return counts[i];}),order.map(function(i){return "bar-"+KINDS[i][0];}));
  SPREADS.forEach(function(sp){
    var col=column(sp[0]);
    if(col<0)return;
    var v=[];rows.forEach(function(r){if(!failed(r)){var x=Number(r[3][col]);if(r[3][col]!=="-"&&isFinite(x))v.push(x);}});
    c+=histogram(sp[1]+", "+v.length+(v.length===1?" file":" files"),v,sp[2]);
  });
  CHOICES.forEach(function(ch){
    var col=column(ch[0]);
    if(col<0)return;
    var v=choicevalues(col);
    c+=bars(ch[1]+" of the files",v.values,v.counts,v.values.map(function(){return "barc";}));
  });
  document.getElementById("charts").innerHTML=c;
}

// ---- The table: sorted and filtered as data, a page of it in the document ----
var keycache={};
function keys(col){
  if(keycache[col])return keycache[col];
  var num=new Float64Array(N),kind=new Uint8Array(N),str=[],m;
  for(var i=0;i<N;i++){
    var r=rows[i];
    if(col===0){num[i]=i;continue;}
    if(col-1===verdictcol){num[i]=severity(r[1]);continue;}
    if(failed(r)){kind[i]=2;continue;}
    var t=r[3][col-1];
    if(/^-?[0-9]+(\.[0-9]+)?$/.test(t))num[i]=Number(t);
    else if((m=/^(?:([0-9]+):)?([0-9]+):([0-9]+(?:\.[0-9]+)?)$/.exec(t)))num[i]=(Number(m[1]||0)*60+Number(m[2]))*60+Number(m[3]);
    else if(t==="-"||t==="none"||t==="")kind[i]=2;
    else{kind[i]=1;str[i]=t;}
  }
  return keycache[col]={num:num,kind:kind,str:str};
}
var sec=document.getElementById("files"),order=[],view=[],page=0,opened={},sorted={col:0,dir:1},lower=null;
// The order the columns are shown in: what needs attention (the verdict,
// limiting, the origin) right after the name, the figures behind it. `col`
// stays a column's number everywhere else (0 the file, c + 1 for cols[c]).
var FIRST=["verdict","limited","origin","origin_codec"],disp=[];
FIRST.forEach(function(k){cols.forEach(function(c,i){if(c[2]===k)disp.push(i);});});
cols.forEach(function(c,i){if(disp.indexOf(i)<0)disp.push(i);});
var head="<tr><th>File</th>"+disp.map(function(c){return "<th"+(c===verdictcol?" class=\"v\"":"")+">"+esc(cols[c][0])+"</th>";}).join("")+"</tr>";
var boxes="";KINDS.forEach(function(k,i){boxes+="<label><input type=\"checkbox\" data-k=\""+i+"\"> "+esc(k[0])+" ("+counts[i]+")</label>";});
var choices=[];
CHOICES.forEach(function(ch){
  var col=column(ch[0]);
  if(col<0)return;
  var v=choicevalues(col).values,o="<option value=\"\">any</option>";
  v.forEach(function(t,i){o+="<option value=\""+i+"\">"+esc(t)+"</option>";});
  choices.push({col:col,values:v});
  boxes+="<label>"+esc(ch[1])+" <select data-c=\""+(choices.length-1)+"\">"+o+"</select></label>";
});
sec.innerHTML="<h2>Files</h2><div id=\"controls\">Show: "+boxes+"<label>Name contains <input type=\"search\" id=\"search\" size=\"24\"></label></div>"+
  "<div class=\"pager\"></div><div class=\"scroll\"><table class=\"scan\"><thead>"+head+"</thead><tbody></tbody></table></div><div class=\"pager\"></div>";
var table=sec.querySelector("table"),tbody=table.tBodies[0],pagers=sec.querySelectorAll(".pager");
// The headings by column number, whatever their place.
var heads=[table.tHead.rows[0].cells[0]];
disp.forEach(function(c,h){heads[c+1]=table.tHead.rows[0].cells[h+1];});
var checks=[].slice.call(sec.querySelectorAll("input[data-k]")),selects=[].slice.call(sec.querySelectorAll("select[data-c]")),search=document.getElementById("search");
var nproblems=N-counts[CLEAN];
checks.forEach(function(b){b.checked=Number(b.dataset.k)!==CLEAN||nproblems===0;});
function sortby(col,dir){
  var k=keys(col),num=k.num,kind=k.kind,str=k.str,idx=new Array(N);
  for(var i=0;i<N;i++)idx[i]=i;
  if(col!==0||dir!==1)idx.sort(function(a,b){
    var ka=kind[a],kb=kind[b];
    if(ka!==kb)return ka-kb;
    if(ka===0){if(num[a]!==num[b])return num[a]<num[b]?-dir:dir;}
    else if(ka===1&&str[a]!==str[b])return str[a]<str[b]?-dir:dir;
    return a-b;
  });
  order=idx;sorted={col:col,dir:dir};
  for(var h=0;h<heads.length;h++)heads[h].removeAttribute("aria-sort");
  heads[col].setAttribute("aria-sort",dir>0?"ascending":"descending");
  applyfilter();
}
// A file is shown when it is of a ticked kind (or of none, with "clean"
// ticked), holds the chosen value of each choice and has the search text in its name.
function shown(i,mask,clean,picks,q){
  var r=rows[i];
  if(r[1]?!(r[1]&mask):!clean)return false;
  for(var c=0;c<picks.length;c++)if(picks[c]!==null&&(failed(r)||r[3][picks[c].col]!==picks[c].value))return false;
  return !q||lower[i].indexOf(q)>=0;
}
function filters(){
  var mask=0,clean=false,picks=[];
  checks.forEach(function(b){var k=Number(b.dataset.k);if(b.checked){if(k===CLEAN)clean=true;else mask|=KINDS[k][2];}});
  selects.forEach(function(s){var ch=choices[Number(s.dataset.c)];picks.push(s.value===""?null:{col:ch.col,value:ch.values[Number(s.value)]});});
  return {mask:mask,clean:clean,picks:picks,q:search.value.toLowerCase()};
}
function applyfilter(){
  var f=filters(),v=[];
  if(f.q&&!lower)lower=rows.map(function(r){return r[0].toLowerCase();});
  for(var j=0;j<N;j++){var i=order[j];if(shown(i,f.mask,f.clean,f.picks,f.q))v.push(i);}
  view=v;page=0;render();
}
function rowhtml(i){
  var r=rows[i],h="<tr class=\""+worst(r[1])+"\" data-i=\""+i+"\"><td class=\"n\">";
  if(!failed(r))h+="<button type=\"button\" class=\"open\" aria-expanded=\""+(opened[i]?"true":"false")+"\" title=\"show the plots\">"+(opened[i]?"\u25BE":"\u25B8")+"</button>";
  h+="<span class=\"name\">"+esc(r[0])+"</span>";
  if(failed(r))return h+"</td><td class=\"err v\" colspan=\""+cols.length+"\">error: "+esc(r[2])+"</td></tr>";
  if(r[2])h+=" <small>("+esc(r[2])+")</small>";
  h+="</td>";
  for(var d=0;d<disp.length;d++){var c=disp[d];h+=(c===verdictcol?"<td class=\"v\">":"<td>")+esc(r[3][c])+"</td>";}
  h+="</tr>";
  if(opened[i])h+="<tr class=\"p\" data-i=\""+i+"\"><td colspan=\""+(cols.length+1)+"\"><div class=\"plots\">"+plots(r)+"</div></td></tr>";
  return h;
}
// Why nothing is shown: nothing ticked, or nothing that is ticked matches.
function emptytext(){
  var f=filters();
  if(!f.mask&&!f.clean)return "No file shown: tick a kind above.";
  return f.q||f.picks.some(function(p){return p!==null;})?"No file matches"+(f.q?" \u201c"+search.value+"\u201d":" the choices")+" among the kinds ticked.":"No file of the kinds ticked.";
}
function render(){
  var pages=Math.max(1,Math.ceil(view.length/PAGE));
  page=Math.min(Math.max(page,0),pages-1);
  var from=page*PAGE,to=Math.min(view.length,from+PAGE),h="";
  for(var j=from;j<to;j++)h+=rowhtml(view[j]);
  tbody.innerHTML=h;
  var text=view.length?"Files "+(from+1)+"\u2013"+to+" of "+view.length+(view.length<N?" shown (of "+N+")":""):emptytext();
  [].forEach.call(pagers,function(p){
    p.innerHTML="<button type=\"button\" data-go=\"-1\""+(page?"":" disabled")+">previous</button> <span></span> <button type=\"button\" data-go=\"1\""+(page<pages-1?"":" disabled")+">next</button>";
    p.querySelector("span").textContent=text;
  });
}
[].forEach.call(heads,function(th,col){
  th.tabIndex=0;th.title="sort by this column";
  function go(){sortby(col,sorted.col===col?-sorted.dir:(col===0?1:-1));}
  th.addEventListener("click",go);
  th.addEventListener("keydown",function(e){if(e.key==="Enter"||e.key===" "){e.preventDefault();go();}});
});
checks.forEach(function(b){b.addEventListener("change",applyfilter);});
selects.forEach(function(s){s.addEventListener("change",applyfilter);});
search.addEventListener("input",applyfilter);
sec.addEventListener("click",function(e){
  var go=e.target.closest("button[data-go]");
  if(go){page+=Number(go.dataset.go);render();return;}
  var open=e.target.closest("button.open");
  if(open){var i=Number(open.closest("tr").dataset.i);if(opened[i])delete opened[i];else opened[i]=true;render();}
});
charts();
sec.hidden=false;
// Opens on the problems: the verdict column, worst first.
sortby(verdictcol>=0?verdictcol+1:0,verdictcol>=0?-1:1);
performance.mark("clipscope-interactive");
requestAnimationFrame(function(){setTimeout(function(){performance.mark("clipscope-painted");},0);});
// The self-test waits for the first frame by timers, not by the frame
// itself: a headless browser that dumps the page when no timer is left
// would otherwise dump it before the test has run. Under its virtual
// clock the waits add up to 4 s at most, well within the time it is
// given, and the test runs then without the frame.
if(/[?&]selftest\b/.test(location.search)){
  var waited=0;
  (function wait(){
    if(performance.getEntriesByName("clipscope-painted").length||++waited>1000)selftest();
    else setTimeout(wait,4);
  })();
}

function selftest(){
  var out=document.getElementById("selftest"),problems=[],slowsort=0,slowfilter=0;
  function check(ok,what){if(!ok&&problems.length<20)problems.push(what);}
  function timed(f){var t=performance.now();f();return performance.now()-t;}
  function before(k,a,b,dir){
    if(k.kind[a]!==k.kind[b])return k.kind[a]<k.kind[b];
    if(k.kind[a]===0)return k.num[a]===k.num[b]||(k.num[a]<k.num[b])===(dir>0);
    if(k.kind[a]===1)return k.str[a]===k.str[b]||(k.str[a]<k.str[b])===(dir>0);
    return true;
  }
  // The rows a filter should leave, found the slow way.
  function expected(keep){var n=0;for(var i=0;i<N;i++)if(keep(rows[i]))n++;return n;}
  try{
    check(N===Number(document.getElementById("summary").dataset.files),"rows: "+N);
    check(document.scripts.length===1,"scripts: "+document.scripts.length);
    check(view.every(function(i){return rows[i][1]!==0;})||nproblems===0,"opens on the problems");
    check(view.length===nproblems||nproblems===0,"opens on every problem: "+view.length+" of "+nproblems);
    checks.forEach(function(b){if(!b.checked)b.click();});
    check(view.length===N,"all shown: "+view.length);
    for(var col=0;col<heads.length;col++){
      [-1,1].forEach(function(dir){
        slowsort=Math.max(slowsort,timed(function(){heads[col].click();}));
        if(sorted.dir!==dir)slowsort=Math.max(slowsort,timed(function(){heads[col].click();}));
        var k=keys(col);
        for(var j=1;j<view.length;j++)if(!before(k,view[j-1],view[j],dir)){check(false,"sort "+heads[col].textContent+" "+dir+" at "+j);break;}
        check(heads[col].getAttribute("aria-sort")===(dir>0?"ascending":"descending"),"aria-sort "+col);
        check(!view.length||Number(tbody.rows[0].dataset.i)===view[0],"first row drawn "+col);
      });
    }
    heads[0].click();if(sorted.dir!==1)heads[0].click();
    view.forEach(function(i,j){if(i!==j)check(false,"path order back at "+j);});
    checks.forEach(function(b){
      var k=Number(b.dataset.k),bit=KINDS[k][2];
      slowfilter=Math.max(slowfilter,timed(function(){b.click();}));
      // Without one kind: the files of no other kind ticked go.
      var keep=function(r){return k===CLEAN?r[1]!==0:(r[1]&~bit&ALL)!==0||r[1]===0;};
      check(view.length===expected(keep)&&view.every(function(i){return keep(rows[i]);}),"filter "+KINDS[k][0]);
      slowfilter=Math.max(slowfilter,timed(function(){b.click();}));
    });
    selects.forEach(function(s){
      var ch=choices[Number(s.dataset.c)];
      ch.values.forEach(function(value,v){
        s.value=String(v);
        slowfilter=Math.max(slowfilter,timed(function(){s.dispatchEvent(new Event("change"));}));
        var keep=function(r){return !failed(r)&&r[3][ch.col]===value;};
        check(view.length===expected(keep)&&view.every(function(i){return keep(rows[i]);}),"choice "+value);
      });
      s.value="";s.dispatchEvent(new Event("change"));
    });
    check(view.length===N,"all shown after the choices: "+view.length);
    var probe=N?rows[N-1][0].slice(-7).toUpperCase():"";
    search.value=probe;
    slowfilter=Math.max(slowfilter,timed(function(){search.dispatchEvent(new Event("input"));}));
    check(view.indexOf(N-1)>=0&&view.every(function(i){return rows[i][0].toLowerCase().indexOf(probe.toLowerCase())>=0;}),"search "+probe);
    search.value="\u0001none such";search.dispatchEvent(new Event("input"));
    check(!view.length&&pagers[0].textContent.indexOf("No file matches")>=0,"no match said: "+pagers[0].textContent);
    search.value="";search.dispatchEvent(new Event("input"));
    check(view.length===N,"all shown again");
    // The layout at this window's width: no page-wide scrolling, and the
    // name and the verdict in view; the other figures scroll in their box.
    var w=document.documentElement.clientWidth;
    check(document.documentElement.scrollWidth<=w,"page fits "+w+" px: "+document.documentElement.scrollWidth);
    if(verdictcol>=0)check(heads[verdictcol+1].getBoundingClientRect().right<=w,"verdict in view at "+w+" px");
    // Opens the first files of the page: their plots drawn, left open.
    var opens=0;
    for(var j=0;j<Math.min(12,view.length);j++){
      var b=tbody.querySelector("tr[data-i=\""+view[j]+"\"] button.open");
      if(!b)continue;
      b.click();opens++;
      var r=rows[view[j]],p=tbody.querySelector("tr.p[data-i=\""+view[j]+"\"]");
      check(p&&p.querySelectorAll("svg").length===(r[4]?1:0)+(r[5]?1:0)+(r[6]?1:0),"plots of "+view[j]);
    }
    [].forEach.call(document.querySelectorAll("span.name"),function(s){
      [].forEach.call(s.childNodes,function(n){check(n.nodeType===3,"a name holds an element: "+s.innerHTML);});
    });
  }catch(e){problems.push("exception: "+e);}
  function at(name){var m=performance.getEntriesByName(name);return m.length?m[0].startTime.toFixed(0):"?";}
  out.textContent=(problems.length?"FAIL "+problems.join("; "):"PASS rows="+N+" columns="+heads.length+" filters="+(checks.length+selects.length)+" opened="+opens)+
    "\ntimes: interactive="+at("clipscope-interactive")+"ms painted="+at("clipscope-painted")+"ms sort="+slowsort.toFixed(0)+"ms filter="+slowfilter.toFixed(0)+"ms";
}
})();
